// Images between numpy and the library: plialign.Image wraps a library buffer, and numpy arrays
// become buffers without a copy whenever the library can address their memory (each row's pixels
// adjacent, rows at a positive stride); numpy sees a buffer's pixels through the buffer protocol,
// again without a copy.
#include <cstdint>

#include "pyplia.h"

namespace plia_py {
namespace {

// Pixel memory of a numpy array, kept alive by a reference to the array. The last handle on the
// storage may be dropped on a thread that does not hold the GIL (a run releases it), so the
// reference is released under the GIL; at interpreter shutdown it is left to the process's end.
class ArrayStorage : public vxPelStorage {
 public:
  // release() hands the py::array's reference to array_, so the numpy memory stays alive until the
  // destructor drops it. The const_cast is needed because the storage takes a mutable pointer;
  // writability is tracked separately in Image::writable.
  ArrayStorage(py::array array, long width, long height, long rowStrideBytes)
      : vxPelStorage(static_cast<unsigned char*>(const_cast<void*>(array.data())), width, height,
                     rowStrideBytes),
        array_(array.release().ptr()) {}
  ~ArrayStorage() override {
#if PY_VERSION_HEX >= 0x030D0000
    // Python 3.13 made Py_IsFinalizing public; earlier versions only offer the underscored name.
    const bool finalizing = Py_IsFinalizing();
#else
    const bool finalizing = _Py_IsFinalizing();
#endif
    // During or after interpreter shutdown the reference is kept rather than decremented, since
    // taking the GIL then is not possible.
    if (!Py_IsInitialized() || finalizing) return;
    // PyGILState_Ensure lets the last handle be dropped on a run's worker thread that does not
    // hold the GIL.
    PyGILState_STATE state = PyGILState_Ensure();
    Py_DECREF(array_);
    PyGILState_Release(state);
  }

 private:
  PyObject* array_;
};

std::string shapeText(const py::array& a) {
  std::string s = "(";
  // The shape is formatted like a Python tuple: (480, 640) for 2-D, (7,) for 1-D, and () for 0-D.
  for (py::ssize_t k = 0; k < a.ndim(); ++k) s += (k ? ", " : "") + std::to_string(a.shape(k));
  return s + (a.ndim() == 1 ? ",)" : ")");
}

// The library addresses a row's pixels as adjacent bytes and the rows at a positive stride no
// smaller than a row; the stride of an axis of length 1 does not matter.
bool libraryCanAddress(const py::array& a) {
  // Strides are in bytes and the dtype is one byte. For a 480×640 array, a[::2] has strides (1280,
  // 1) and is addressable. a[:, ::2] has a column stride of 2, and a[::-1] has a negative row
  // stride, so neither is.
  const long w = static_cast<long>(a.shape(1)), h = static_cast<long>(a.shape(0));
  const bool columnsAdjacent = w == 1 || a.strides(1) == 1;
  // A broadcast array has a row stride of 0 and fails this test unless it has only one row.
  const bool rowsForward = h == 1 || a.strides(0) >= w;
  return columnsAdjacent && rowsForward;
}

Image wrapArray(py::array a, bool view) {
  const long w = static_cast<long>(a.shape(1)), h = static_cast<long>(a.shape(0));
  // A single row may report any row stride, including 0 from broadcasting, so its width is used
  // instead.
  const long stride = h == 1 ? w : static_cast<long>(a.strides(0));
  // The writeable flag is read before `a` is moved into the storage.
  const bool writable = a.writeable();
  vxPtrHandle<vxPelStorage> storage(new ArrayStorage(std::move(a), w, h, stride));
  Image img;
  img.buffer = vxPelBuffer<unsigned char>(storage, 0, 0);
  img.writable = writable;
  img.view = view;
  return img;
}

Image& imageOf(py::handle obj) { return obj.cast<Image&>(); }

// numpy's view of an Image through the buffer protocol; it keeps the Image alive.
py::array numpyView(py::handle image) {
  // numpy.asarray goes through the buffer protocol defined below. The resulting array references
  // the Image object, which keeps its pixels alive.
  return py::module_::import("numpy").attr("asarray")(image);
}

}  // namespace

Image toImage(py::handle obj, const char* what) {
  if (py::isinstance<Image>(obj)) return imageOf(obj);
  if (!py::isinstance<py::array>(obj))
    throw py::type_error(std::string(what) +
                         ": expected a 2-D numpy.ndarray of dtype uint8 or a plialign.Image, got " +
                         std::string(py::str(py::type::of(obj).attr("__name__"))));
  py::array a = py::reinterpret_borrow<py::array>(obj);
  // The checks run in this order: dtype (TypeError), then number of dimensions, then emptiness
  // (both ValueError).
  if (!a.dtype().is(py::dtype::of<std::uint8_t>()))
    throw py::type_error(
        std::string(what) + ": expected dtype uint8 (8-bit grey), got " +
        std::string(py::str(a.dtype())) +
        "; convert the pixels first, e.g. numpy.clip(a, 0, 255).astype(numpy.uint8)");
  if (a.ndim() != 2)
    throw py::value_error(std::string(what) + ": expected a 2-D array (height, width), got shape " +
                          shapeText(a));
  if (a.shape(0) == 0 || a.shape(1) == 0)
    throw py::value_error(std::string(what) + ": the image is empty, shape " + shapeText(a));
  // Addressable arrays become views. A copy("C") is C-contiguous, so it always passes
  // libraryCanAddress; it is marked as not a view.
  if (libraryCanAddress(a)) return wrapArray(a, true);
  // Columns apart in memory, or rows flipped or repeated (a negative or zero stride): a copy.
  return wrapArray(py::array(a.attr("copy")("C")), false);
}

py::object imageObject(const vxPelBuffer_const<unsigned char>& buffer, bool writable) {
  Image img;
  img.buffer = buffer;
  img.writable = writable;
  return py::cast(img);
}

void bindImages(py::module_& m) {
  py::class_<Image> image(m, "Image", py::buffer_protocol(), R"doc(
An 8-bit grey image: pixels, a window onto them and a client-from-image transform.

Image(array) views a 2-D numpy array of dtype uint8 without copying it when the library can
address its memory: each row's pixels adjacent (column stride 1) and the rows at a positive
stride, as in a C-contiguous array, a slice a[y0:y1, x0:x1] of one, or every other row a[::2].
Otherwise (a column stride other than 1 such as a[:, ::2] or a Fortran-ordered array, flipped
rows a[::-1], broadcast rows) the pixels are copied; is_view tells which happened. A view keeps
the array alive; pixels changed in the array are seen by the image, so do not change them while
a run reads the image on another thread.

numpy.asarray(image) views the image's window without a copy (read-only unless the image was
made from a writable array). Functions of this module that take an image take an Image or such
an array.
)doc");
  image.def(py::init([](py::handle array) { return toImage(array, "Image"); }), py::arg("array"))
      .def_property_readonly("width", [](const Image& i) { return i.buffer.width(); })
      .def_property_readonly("height", [](const Image& i) { return i.buffer.height(); })
      .def_property_readonly(
          "shape",
          [](const Image& i) { return py::make_tuple(i.buffer.height(), i.buffer.width()); })
      .def_property_readonly(
          "window",
          [](const Image& i) {
            const vxPelRect& r = i.buffer.window();
            return py::make_tuple(r.x(), r.y(), r.width(), r.height());
          },
          "(x, y, width, height) of the window in image coordinates.")
      .def_property_readonly(
          "is_view", [](const Image& i) { return i.view; },
          "True when the pixels are those of the array the image was made from, not a copy.")
      .def_property_readonly("writable", [](const Image& i) { return i.writable; })
      .def_property(
          "client_from_image",
          [](const Image& i) { return xformObject(i.buffer.clientFromImageXform()); },
          [](Image& i, py::handle x) {
            i.buffer.clientFromImageXform(toXform(x, "client_from_image"));
          },
          "The transform from image (pixel) coordinates to client coordinates, in which poses "
          "are given; the identity unless set.")
      .def(
          "sub_image",
          [](const Image& i, long x, long y, long width, long height) {
            Image out = i;
            // The Image struct is copied and only the copy's window is narrowed, so the original
            // keeps its window. window(..., false) returns false for a rectangle outside the
            // pixels.
            if (!out.buffer.window(vxPelRect(x, y, width, height), false))
              throw py::value_error("sub_image: the window lies outside the image's pixels");
            return out;
          },
          py::arg("x"), py::arg("y"), py::arg("width"), py::arg("height"),
          "A view of the window (x, y, width, height) of the same pixels, in image coordinates. "
          "The window keeps its place: pixel (x, y) keeps its image and client coordinates, so a "
          "sub-model cut this way lies where it lies in the whole image.")
      .def(
          "to_numpy",
          [](py::object self, bool copy) {
            py::array view = numpyView(self);
            // copy=True gives an array that no longer shares the image's pixels.
            return copy ? py::array(view.attr("copy")()) : view;
          },
          py::arg("copy") = false,
          "The window's pixels as a (height, width) uint8 array: a view, or a copy when "
          "copy=True.")
      .def(
          "__array__",
          [](py::object self, py::object dtype, py::object copy) {
            py::array view = numpyView(self);
            // astype returns a new array. With copy None or False, py::bool_ is false and the view
            // itself is returned.
            if (!dtype.is_none()) return py::array(view.attr("astype")(dtype));
            return py::bool_(copy) ? py::array(view.attr("copy")()) : view;
          },
          py::arg("dtype") = py::none(), py::arg("copy") = py::none())
      .def_buffer([](const Image& i) {
        const vxPelRect& w = i.buffer.window();
        // The buffer starts at the window's top row as returned by rowPointer. Rows step by
        // rowStride bytes and columns by 1; the readonly flag, not the const_cast, is what
        // prevents writes through a non-writable image.
        auto* data = const_cast<unsigned char*>(i.buffer.rowPointer(w.y()));
        return py::buffer_info(data, 1, py::format_descriptor<std::uint8_t>::format(), 2,
                               {i.buffer.height(), i.buffer.width()}, {i.buffer.rowStride(), 1L},
                               !i.writable);
      })
      .def("__repr__", [](const Image& i) {
        return "<plialign.Image " + std::to_string(i.buffer.width()) + "x" +
               std::to_string(i.buffer.height()) + (i.view ? ", a view>" : ">");
      });
  archiveForms(
      image, [](const Image& i) { return toBytes(i.buffer); },
      [](const py::bytes& b) {
        Image i;
        fromBytes(std::string(b), i.buffer);
        return i;
      });

  m.def(
      "read_image",
      [](const std::string& path) {
        vxPelBuffer<unsigned char> img;
        {
          // The GIL is released only around the file read. It is taken back before the Image
          // becomes a Python object.
          py::gil_scoped_release unlocked;
          img = vfReadImage(path);
        }
        // The pixels belong to a buffer just read from the file, so the image is marked writable.
        return imageObject(img, true);
      },
      py::arg("path"),
      "Reads an image file (PNG, PNM, BMP or JPEG) as 8-bit grey; colour is converted to grey.");
  m.def(
      "write_image",
      [](const std::string& path, py::handle image) {
        // toImage touches Python objects, so it runs while the GIL is still held; only the write
        // itself runs unlocked.
        const Image img = toImage(image, "image");
        py::gil_scoped_release unlocked;
        vfWriteImage(path, img.buffer);
      },
      py::arg("path"), py::arg("image"),
      "Writes an image in the format the path's extension names (.png, .pgm, .bmp, .jpg).");
}

}  // namespace plia_py
