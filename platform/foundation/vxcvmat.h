// Zero-copy interop between 8-bit images and OpenCV matrices. The only public header that
// includes OpenCV: callers that include it compile and link against OpenCV themselves.
#ifndef PLIA_FOUNDATION_VXCVMAT_H
#define PLIA_FOUNDATION_VXCVMAT_H

#include <opencv2/core.hpp>

#include "foundation/vximage.h"

// A CV_8UC1 header over img's window, sharing its pixels (writes through it change the image).
// The matrix holds no reference to the memory: it is valid only while some buffer still shares
// that memory. An unbound image or an empty window gives an empty matrix.
cv::Mat vfCvView(const vxPelBuffer_const<unsigned char>& img);

// A buffer at window (0, 0, cols, rows) that shares m's pixels and holds a reference to m's
// data, so the pixels live as long as either does (a matrix made over outside memory has no such
// reference: that memory must then outlive the buffer). An empty m gives an unbound buffer.
// Throws vxExceptionWithString unless m is a 2-D CV_8UC1 matrix.
vxPelBuffer<unsigned char> vfFromCvMat(const cv::Mat& m);

#endif  // PLIA_FOUNDATION_VXCVMAT_H
