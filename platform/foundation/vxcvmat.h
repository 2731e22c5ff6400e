// Zero-copy interop between 8-bit images and OpenCV matrices. The only public header that
// includes OpenCV: callers that include it compile and link against OpenCV themselves.
#ifndef PLIA_FOUNDATION_VXCVMAT_H
#define PLIA_FOUNDATION_VXCVMAT_H

#include <new>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>

#include "foundation/vxexcept.h"
#include "foundation/vxexport.h"
#include "foundation/vximage.h"

// A CV_8UC1 header over img's window, sharing its pixels (writes through it change the image).
// The matrix holds no reference to the memory: it is valid only while some buffer still shares
// that memory. An unbound image or an empty window gives an empty matrix.
PLIA_EXPORT cv::Mat vfCvView(const vxPelBuffer_const<unsigned char>& img);

// A buffer at window (0, 0, cols, rows) that shares m's pixels and holds a reference to m's
// data, so the pixels live as long as either does (a matrix made over outside memory has no such
// reference: that memory must then outlive the buffer). An empty m gives an unbound buffer.
// Throws vxExceptionWithString unless m is a 2-D CV_8UC1 matrix.
PLIA_EXPORT vxPelBuffer<unsigned char> vfFromCvMat(const cv::Mat& m);

// Calls f() and returns what it returns; an OpenCV error, an allocation failure or a standard
// length error inside it leaves as vxExceptionWithString "<where>: <what happened>", so that
// only vxExceptions leave the library. Typed vxExceptions pass through unchanged. Meant for the
// public entry points that reach OpenCV or allocate sizes derived from their input, as a last
// line of defence behind the documented size checks.
template <class F>
auto vfTranslateForeignErrors(const char* where, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const cv::Exception& e) {
    throw vxExceptionWithString(std::string(where) + ": " + e.what());
  } catch (const std::bad_alloc&) {
    throw vxExceptionWithString(std::string(where) + ": out of memory");
  } catch (const std::length_error& e) {
    throw vxExceptionWithString(std::string(where) + ": size too large (" + e.what() + ")");
  }
}

#endif  // PLIA_FOUNDATION_VXCVMAT_H
