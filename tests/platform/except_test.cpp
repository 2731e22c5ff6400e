// The exception classes: their text from several threads at once, and what changes it. This
// file includes vxexcept.h alone: the archive and its errors must come with it.
#include "foundation/vxexcept.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string writeRaw(vxPersistent* p) {
  std::stringstream s;
  vxArchive ar(s, vxArchive::eStore);
  vxPersistent::serializePointer(ar, p);
  return s.str();
}

// Many threads call what() on one object at once: every call returns the same, complete text.
// (The ThreadSanitizer step runs the tests named *Concurrent*.)
TEST(Exception, ConcurrentWhatIsSafe) {
  const vxExceptionWithString withText("a message long enough to need its own allocation");
  const vxArchive::UnknownVersion unknown("source.cpp", 12);
  const vxException* const cases[] = {&withText, &unknown};
  for (const vxException* e : cases) {
    const std::string expected = e->message();
    constexpr int kThreads = 8;
    constexpr int kCalls = 200;
    std::vector<std::vector<const char*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([e, &seen, t] {
        for (int i = 0; i < kCalls; ++i) seen[t].push_back(e->what());
      });
    }
    for (std::thread& t : threads) t.join();
    const char* first = seen[0][0];
    EXPECT_EQ(std::string(first), expected);
    for (const std::vector<const char*>& calls : seen) {
      for (const char* text : calls) EXPECT_EQ(text, first) << "a second text was published";
    }
  }
}

TEST(Exception, WhatFollowsAssignmentAndArchiveReads) {
  vxExceptionWithString e("before");
  EXPECT_STREQ(e.what(), "before");
  e = vxExceptionWithString("after assignment");
  EXPECT_STREQ(e.what(), "after assignment");

  // An object whose text was built and is then read over from an archive shows the text read.
  vxExceptionWithString stored("read from the archive");
  std::stringstream bytes(writeRaw(&stored));
  vxArchive in(bytes, vxArchive::eLoad);
  // The raw pointer form starts with a tag and the type name; the object's levels follow.
  unsigned char tag = 0;
  std::string name;
  in || tag || name;
  ASSERT_EQ(name, "vxExceptionWithString");
  vxExceptionWithString target("old text");
  EXPECT_STREQ(target.what(), "old text");
  target.loadSimple(in);
  EXPECT_STREQ(target.what(), "read from the archive");

  // A copy builds its own text.
  const vxExceptionWithString copy(target);
  EXPECT_STREQ(copy.what(), "read from the archive");
  EXPECT_NE(copy.what(), target.what());
}

// Code that includes only vxexcept.h reads and writes archives and catches their errors.
TEST(Exception, ArchiveAndItsErrorsComeWithTheHeader) {
  std::stringstream s(std::string("\x01", 1));
  vxArchive ar(s, vxArchive::eLoad);
  long value = 0;
  EXPECT_THROW(ar || value, vxArchive::BadData);
  EXPECT_EQ(vxArchive::UnknownVersion("x", 3).errorNumber(), kVxErrUnknownVersion);
}

}  // namespace
