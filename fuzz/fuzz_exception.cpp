// Exceptions stored through the raw persistent pointer form, as a program reads back an error
// another program stored. Any registered class may come out; an exception must read back as
// the same class with the same number and message, and rethrow as itself.
#include <memory>
#include <typeinfo>

#include "fuzz_common.h"

namespace {

using Owned = std::shared_ptr<vxPersistent>;

struct RawIo {
  void operator()(vxArchive& ar, Owned& object) const {
    vxPersistent* p = object.get();
    vxPersistent::serializePointer(ar, p);
    if (ar.isLoading()) object.reset(p);
  }
};

bool sameException(const Owned& a, const Owned& b) {
  if (!a || !b) return !a && !b;
  const vxPersistent &ra = *a, &rb = *b;
  if (typeid(ra) != typeid(rb)) return false;
  const auto* ea = dynamic_cast<const vxException*>(a.get());
  const auto* eb = dynamic_cast<const vxException*>(b.get());
  if (!ea || !eb) return !ea && !eb;
  return ea->errorNumber() == eb->errorNumber() && ea->message() == eb->message();
}

void rethrow(const Owned& object) {
  const auto* e = dynamic_cast<const vxException*>(object.get());
  if (!e) return;
  // what() is a C string, so a message holding a NUL byte shows up to it.
  const std::string message = e->message();
  if (std::string(e->what()) != message.substr(0, message.find('\0')))
    plia_fuzz::finding("what() differs from message()");
  // suicideAndRethrow deletes the object it is called on, so it runs on a fresh copy.
  std::unique_ptr<vxPersistent> copy = vx_Instantiator::create(object->persistentTypeName());
  if (!copy) plia_fuzz::finding("a loaded exception's class is not registered");
  auto* fresh = dynamic_cast<vxException*>(copy.release());
  try {
    fresh->suicideAndRethrow();
  } catch (const vxException& thrown) {
    const vxException& original = *e;
    if (typeid(thrown) != typeid(original)) plia_fuzz::finding("rethrown as another class");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string archive(reinterpret_cast<const char*>(data), size);
  plia_fuzz::roundTrip(archive, Owned(), RawIo(), sameException, rethrow);
  return 0;
}
