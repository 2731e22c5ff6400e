// The library's exceptions as Python exceptions. Every vxException leaves the module as an
// instance of plialign.Error or of one of its subclasses, chosen by the exception's class, with
// the library's error number in `error_number` and the library class name in `library_class`.
// The subclasses also derive from the built-in exception a Python caller would expect
// (BadParamsError is a ValueError, BadIndexError an IndexError, ...).
#include <iterator>
#include <typeinfo>

#include "jsonin.h"
#include "pyplia.h"

namespace plia_py {
namespace {

struct ErrorClass {
  const char* name;
  const char* doc;
  PyObject* builtin;                      // the second base, or null
  bool (*matches)(const vxException& e);  // null: matched by no library class
  PyObject* type = nullptr;
};

template <class... E>
bool isOneOf(const vxException& e) {
  return ((dynamic_cast<const E*>(&e) != nullptr) || ...);
}

using M = vxPliaModelDefs;
using A = vxPliaAlignDefs;
using T = vx_SubModelToolDefs;

// The base first; then the subclasses, the first whose test matches wins.
ErrorClass gClasses[] = {
    {"Error", "Base of every error the library raises; error_number holds its number.", nullptr,
     nullptr},
    {"BadParamsError", "A parameter or argument the library refuses.", PyExc_ValueError,
     isOneOf<M::BadParams, A::BadParams>},
    {"BadIndexError", "An index of a sub-model or an instance that does not exist.",
     PyExc_IndexError, isOneOf<M::BadIndex, A::BadIndex>},
    {"WrongModelTypeError", "An operation of another kind of sub-model.", PyExc_TypeError,
     isOneOf<M::WrongModelType>},
    {"NotTrainedError", "The pattern is not trained.", nullptr,
     isOneOf<A::NotTrained, T::NotTrained>},
    {"BadImageError", "An image the pattern cannot run on (unbound, or a mask of another size).",
     PyExc_ValueError, isOneOf<A::BadImage, T::BadImage>},
    {"BadArrangementError", "An arrangement that cannot be trained.", PyExc_ValueError,
     isOneOf<A::BadArrangement>},
    {"CanNotTrainError", "Training failed.", nullptr, isOneOf<A::CanNotTrain, T::CanNotTrain>},
    {"CanNotRunError", "A run that cannot be made with these parameters.", nullptr,
     isOneOf<A::CanNotRun, T::CanNotRun>},
    {"CanNotFitError", "The final fit failed.", nullptr, isOneOf<A::CanNotFit>},
    {"WrongDOFModeError", "An operation of another DOF mode.", PyExc_ValueError,
     isOneOf<A::WrongDOFMode>},
    {"DistortionRateTooLargeError", "The distortion rate allows more than the search can cover.",
     PyExc_ValueError, isOneOf<A::DistortionRateTooLarge>},
    {"NotSupportedError", "An operation the library does not offer.", PyExc_NotImplementedError,
     isOneOf<M::NotImplemented, A::NotImplemented, T::NotImplemented, T::UnsupportedHW>},
    {"InternalError", "An inconsistency inside the library.", nullptr,
     isOneOf<M::InternalError, A::InternalError, T::InternalError>},
    {"SingularError", "A transform or a system of equations without an inverse.",
     PyExc_ArithmeticError, isOneOf<vxMathError::Singular>},
    {"TimeoutExpiredError", "A time limit expired.", PyExc_TimeoutError,
     isOneOf<vxTimeout::Expired>},
    {"ArchiveError", "Bytes that do not hold a valid archive record.", PyExc_ValueError,
     isOneOf<vxArchive::BadData, vxArchive::UnknownVersion>},
    {"InputError",
     "A description or model file that cannot be read; error_number is None (the message names "
     "the file and the field).",
     PyExc_ValueError, nullptr},
};

PyObject* findClass(const char* name) {
  for (const ErrorClass& c : gClasses)
    if (std::string(c.name) == name) return c.type;
  return gClasses[0].type;
}

// The text of e; an exception without a message is named by its library class.
std::string messageOf(const vxException& e, const std::string& libraryClass) {
  std::string text = e.message();
  return text.empty() ? libraryClass : text;
}

std::string libraryClassOf(const vxException& e) {
  try {
    return e.persistentTypeName();
  } catch (const vxException&) {
    // Every library class is registered; a caller's own subclass need not be.
    return typeid(e).name();
  }
}

void raise(PyObject* type, const std::string& message, py::object number, const std::string& cls) {
  py::object instance = py::reinterpret_borrow<py::object>(type)(message);
  instance.attr("error_number") = number;
  instance.attr("library_class") = cls;
  PyErr_SetObject(type, instance.ptr());
}

void translate(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const vxException& e) {
    PyObject* type = gClasses[0].type;
    for (const ErrorClass& c : gClasses)
      if (c.matches && c.matches(e)) {
        type = c.type;
        break;
      }
    const std::string cls = libraryClassOf(e);
    raise(type, messageOf(e, cls), py::int_(e.errorNumber()), cls);
  } catch (const plia_formats::InputError& e) {
    raise(findClass("InputError"), e.what(), py::none(), "");
  }
}

}  // namespace

void bindErrors(py::module_& m) {
  for (std::size_t i = 0; i < std::size(gClasses); ++i) {
    ErrorClass& c = gClasses[i];
    const std::string qualified = std::string("plialign.") + c.name;
    py::tuple bases = i == 0 ? py::make_tuple(py::handle(PyExc_Exception))
                      : c.builtin
                          ? py::make_tuple(py::handle(gClasses[0].type), py::handle(c.builtin))
                          : py::make_tuple(py::handle(gClasses[0].type));
    py::dict attributes;
    attributes["error_number"] = py::none();
    attributes["library_class"] = py::str("");
    c.type = PyErr_NewExceptionWithDoc(qualified.c_str(), c.doc, bases.ptr(), attributes.ptr());
    if (!c.type) throw py::error_already_set();
    m.add_object(c.name, py::reinterpret_borrow<py::object>(c.type));
  }
  py::register_exception_translator(translate);
}

}  // namespace plia_py
