// Defines the members that VX_EXCEPTION_MEMBERS declares. Include only in .cpp files.
#ifndef PLIA_FOUNDATION_VXEXCEPTDEF_H
#define PLIA_FOUNDATION_VXEXCEPTDEF_H

#include "foundation/vxexcept.h"

// Class: the qualified class name; Name: the registered name string
// (used in archives and in UnknownVersion); Number: its error number.
#define VX_DEFINE_EXCEPTION(Class, Name, Number)      \
  long Class::errorNumber() const { return Number; }  \
  void Class::suicideAndRethrow() {                   \
    Class copy(*this);                                \
    delete this;                                      \
    throw copy;                                       \
  }                                                   \
  vxPersistent* Class::make() { return new Class(); } \
  void Class::dispatchSerialize(vxArchive& ar) {      \
    if (haveVisited(ar, this)) return;                \
    unsigned char version = 0;                        \
    ar || version;                                    \
    serialize_(ar, version);                          \
    setVisited(ar, this);                             \
  }                                                   \
  const vx_Instantiator Class::sExemplar(Name, typeid(Class), &Class::make)

// serialize_ for a class level with no fields of its own: checks the version, then serialises
// the Parent level.
#define VX_DEFINE_EXCEPTION_LEVEL(Class, Parent, Name)           \
  void Class::serialize_(vxArchive& ar, unsigned char version) { \
    if (version != 0) throw vxArchive::UnknownVersion(Name, 0);  \
    Parent::dispatchSerialize(ar);                               \
  }

// Both of the above for a class declared with VX_STRING_EXCEPTION_CLASS(Class, Parent): its
// registered name is its qualified name as written.
#define VX_DEFINE_STRING_EXCEPTION(Class, Parent, Number) \
  VX_DEFINE_EXCEPTION(Class, #Class, Number);             \
  VX_DEFINE_EXCEPTION_LEVEL(Class, Parent, #Class)

#endif  // PLIA_FOUNDATION_VXEXCEPTDEF_H
