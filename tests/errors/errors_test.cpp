/*
 * Checks every exception class of the holders vxPliaModelDefs, vxPliaAlignDefs and
 * vx_SubModelToolDefs against a table of names and numbers. Each class must report its number and
 * message, be known to vx_Instantiator by that name, and be caught through its holder's Errors
 * base. It must also be rebuilt by the factory, be rethrown as itself by suicideAndRethrow, and
 * survive an archive round trip. A last test corrupts the version bytes of an archived exception
 * and expects the error to name the class level whose version was changed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "plialign.h"

namespace {

// make gives a heap object that the caller owns; throwIt throws by value, so both routes are
// tested for the same class.
struct ErrorCase {
  const char* name;
  long number;
  std::function<vxException*(const std::string&)> make;
  std::function<void()> throwIt;  // throws the class with message "m"
};

// Binds both lambdas to E, so a table row needs only the class, its registered name and its
// number.
template <class E>
ErrorCase errorCase(const char* name, long number) {
  return {name, number, [](const std::string& m) -> vxException* { return new E(m); },
          [] { throw E("m"); }};
}

// The name column must match what vx_Instantiator::nameOf reports and what create accepts; numbers
// must be distinct across all rows.
std::vector<ErrorCase> allErrors() {
  return {
      errorCase<vxPliaModelDefs::BadParams>("vxPliaModelDefs::BadParams", 268459265),
      errorCase<vxPliaModelDefs::WrongModelType>("vxPliaModelDefs::WrongModelType", 268459266),
      errorCase<vxPliaModelDefs::InternalError>("vxPliaModelDefs::InternalError", 268459267),
      errorCase<vxPliaModelDefs::NotImplemented>("vxPliaModelDefs::NotImplemented", 268459268),
      errorCase<vxPliaModelDefs::BadIndex>("vxPliaModelDefs::BadIndex", 268459269),
      errorCase<vxPliaAlignDefs::BadParams>("vxPliaAlignDefs::BadParams", 268459270),
      errorCase<vxPliaAlignDefs::CanNotTrain>("vxPliaAlignDefs::CanNotTrain", 268459271),
      errorCase<vxPliaAlignDefs::NotTrained>("vxPliaAlignDefs::NotTrained", 268459272),
      errorCase<vxPliaAlignDefs::BadImage>("vxPliaAlignDefs::BadImage", 268459273),
      errorCase<vxPliaAlignDefs::BadIndex>("vxPliaAlignDefs::BadIndex", 268459274),
      errorCase<vxPliaAlignDefs::WrongDOFMode>("vxPliaAlignDefs::WrongDOFMode", 268459275),
      errorCase<vxPliaAlignDefs::NotImplemented>("vxPliaAlignDefs::NotImplemented", 268459276),
      errorCase<vxPliaAlignDefs::InternalError>("vxPliaAlignDefs::InternalError", 268459277),
      errorCase<vxPliaAlignDefs::CanNotRun>("vxPliaAlignDefs::CanNotRun", 268459278),
      errorCase<vxPliaAlignDefs::CanNotFit>("vxPliaAlignDefs::CanNotFit", 268459279),
      errorCase<vxPliaAlignDefs::DistortionRateTooLarge>("vxPliaAlignDefs::DistortionRateTooLarge",
                                                         268459280),
      errorCase<vxPliaAlignDefs::BadArrangement>("vxPliaAlignDefs::BadArrangement", 268459281),
      errorCase<vxPliaAlignDefs::NotComputed>("vxPliaAlignDefs::NotComputed", 268459282),
      errorCase<vx_SubModelToolDefs::BadImage>("vx_SubModelToolDefs::BadImage", 268459297),
      errorCase<vx_SubModelToolDefs::InternalError>("vx_SubModelToolDefs::InternalError",
                                                    268459298),
      errorCase<vx_SubModelToolDefs::CanNotTrain>("vx_SubModelToolDefs::CanNotTrain", 268459299),
      errorCase<vx_SubModelToolDefs::CanNotRun>("vx_SubModelToolDefs::CanNotRun", 268459300),
      errorCase<vx_SubModelToolDefs::NotTrained>("vx_SubModelToolDefs::NotTrained", 268459301),
      errorCase<vx_SubModelToolDefs::NotImplemented>("vx_SubModelToolDefs::NotImplemented",
                                                     268459302),
      errorCase<vx_SubModelToolDefs::UnsupportedHW>("vx_SubModelToolDefs::UnsupportedHW",
                                                    268459303),
  };
}

// The name of the holder ("vxPliaModelDefs") of a class name ("vxPliaModelDefs::BadParams").
std::string holderOf(const std::string& name) { return name.substr(0, name.find("::")); }

// Writes the exception through serializePointer, which records its type so that readBack can
// recreate the right class.
std::string archived(vxException* e) {
  std::stringstream s;
  vxArchive ar(s, vxArchive::eStore);
  vxPersistent* p = e;
  vxPersistent::serializePointer(ar, p);
  return s.str();
}

// Loads a pointer written by archived; the new object belongs to the returned unique_ptr.
std::unique_ptr<vxPersistent> readBack(const std::string& bytes) {
  std::stringstream s(bytes);
  vxArchive ar(s, vxArchive::eLoad);
  vxPersistent* p = nullptr;
  vxPersistent::serializePointer(ar, p);
  return std::unique_ptr<vxPersistent>(p);
}

TEST(PliaErrors, NumbersNamesAndHolders) {
  std::set<long> numbers;
  for (const ErrorCase& c : allErrors()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<vxException> e(c.make("text"));
    EXPECT_EQ(e->errorNumber(), c.number);
    EXPECT_EQ(e->message(), "text");
    EXPECT_STREQ(e->what(), "text");
    EXPECT_EQ(vx_Instantiator::nameOf(typeid(*e)), c.name);
    // insert returns false on a repeat, which catches two classes sharing one number.
    EXPECT_TRUE(numbers.insert(c.number).second) << "duplicate number";

    // Caught through the holder's Errors base, the number is the leaf's.
    try {
      c.throwIt();
    } catch (const vxPliaModelDefs::Errors& err) {
      EXPECT_EQ(holderOf(c.name), "vxPliaModelDefs");
      EXPECT_EQ(err.errorNumber(), c.number);
    } catch (const vxPliaAlignDefs::Errors& err) {
      EXPECT_EQ(holderOf(c.name), "vxPliaAlignDefs");
      EXPECT_EQ(err.errorNumber(), c.number);
    } catch (const vx_SubModelToolDefs::Errors& err) {
      EXPECT_EQ(holderOf(c.name), "vx_SubModelToolDefs");
      EXPECT_EQ(err.errorNumber(), c.number);
    }
  }
}

TEST(PliaErrors, FactoryMadeExceptionRethrowsAsItsOwnClass) {
  for (const ErrorCase& c : allErrors()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<vxPersistent> made = vx_Instantiator::create(c.name);
    ASSERT_TRUE(made);
    // Ownership is released because suicideAndRethrow deletes the object itself before the
    // exception is caught.
    auto* e = dynamic_cast<vxException*>(made.release());
    ASSERT_NE(e, nullptr);
    const std::type_info& madeType = typeid(*e);
    try {
      e->suicideAndRethrow();  // frees e; a leak or double free shows under the sanitizers
    } catch (const vxException& caught) {
      EXPECT_EQ(typeid(caught), madeType);
      EXPECT_EQ(caught.errorNumber(), c.number);
      // A factory-made object carries no message.
      EXPECT_EQ(caught.message(), "");
    }
  }
}

TEST(PliaErrors, RethrowKeepsTheMessage) {
  vxException* e = new vxPliaAlignDefs::BadParams("Bad accept threshold");
  EXPECT_THROW(
      {
        try {
          e->suicideAndRethrow();
        } catch (const vxPliaAlignDefs::BadParams& caught) {
          EXPECT_EQ(caught.message(), "Bad accept threshold");
          throw;
        }
      },
      vxPliaAlignDefs::BadParams);
}

TEST(PliaErrors, ArchiveRoundTripReadsBackTheSameClassAndMessage) {
  for (const ErrorCase& c : allErrors()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<vxException> e(c.make("m"));
    // Stores, reads back and compares class, message and number; the unique_ptrs free both
    // objects.
    std::unique_ptr<vxPersistent> back = readBack(archived(e.get()));
    auto* read = dynamic_cast<vxException*>(back.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(typeid(*read), typeid(*e));
    EXPECT_EQ(read->message(), "m");
    EXPECT_EQ(read->errorNumber(), c.number);
  }
}

// The archived form is: tag, type name, then version bytes of the leaf and of the holder's
// Errors level before the message. A changed version byte names the level it belongs to.
TEST(PliaErrors, UnknownVersionNamesTheLevel) {
  vxPliaAlignDefs::CanNotRun e("m");
  const std::string bytes = archived(&e);
  const std::string name = "vxPliaAlignDefs::CanNotRun";
  // One tag byte and four bytes come before the name's characters. For this 26-character name, the
  // leaf version sits at 31, the Errors level's at 32 and the vxExceptionWithString level's at 33.
  const std::size_t leafVersion = 1 + 4 + name.size();
  // Both checked versions are 0 in a fresh archive, so writing 1 makes each of them unknown.
  ASSERT_EQ(bytes[leafVersion], 0);
  ASSERT_EQ(bytes[leafVersion + 1], 0);

  struct Case {
    std::size_t offset;
    const char* level;
  } cases[] = {{leafVersion, "vxPliaAlignDefs::CanNotRun"},
               {leafVersion + 1, "vxPliaAlignDefs::Errors"},
               {leafVersion + 2, "vxExceptionWithString"}};
  for (const Case& c : cases) {
    std::string bad = bytes;
    bad[c.offset] = 1;
    try {
      readBack(bad);
      ADD_FAILURE() << "no error for version at " << c.offset;
    } catch (const vxArchive::UnknownVersion& uv) {
      EXPECT_EQ(uv.source(), c.level);
      EXPECT_EQ(uv.line(), 0);
    }
  }
}

}  // namespace
