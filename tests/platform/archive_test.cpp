/*
 * Tests for vxArchive, which writes fixed-width little-endian scalars and length-prefixed strings,
 * and writes persistent objects through serializePointer so that an object reached twice is stored
 * once and read back shared. TestNode is registered by name through a vx_Instantiator so that the
 * loader can create it from the stream, and chain builds linked lists of such nodes. Several tests
 * build streams by hand: a 0x01 tag, a 4-byte class-name length, the name, a version byte and then
 * the fields; or a 0x02 tag with a 4-byte object index. The helpers from archive_helpers.h wrap
 * single handle round trips and the truncation and byte-flip runs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive_helpers.h"
#include "plialign.h"

namespace {

// A small persistent tree node, registered for these tests: a value, a name and a shared child.
class TestNode : public vxPersistent, public vxRepBase {
 public:
  long value = 0;
  std::string name;
  // Written through serializePointer rather than by value, so a node shared by two parents appears
  // once in the stream and back references can point at it.
  vxPtrHandle<TestNode> child;

  // Field order is fixed and the hand-built streams below copy it: one version byte, value as 4
  // bytes, name as a 4-byte length plus its bytes, then the child's pointer record.
  void dispatchSerialize(vxArchive& ar) override {
    if (haveVisited(ar, this)) return;
    // On loading, a stored version other than 0 throws UnknownVersion carrying this source name
    // and line, as the version test below checks.
    ar.version(0, "archive_test", __LINE__);
    ar || value || name;
    vxPersistent::serializePointer(ar, child);
    setVisited(ar, this);
  }

 private:
  // Called through sExemplar when a stream names "archive_test::TestNode", to create an empty node
  // whose fields are then read into it.
  static vxPersistent* make() { return new TestNode(); }
  static const vx_Instantiator sExemplar;
};
// The hand-built streams must spell this exact name or the loader reports an unknown class.
const vx_Instantiator TestNode::sExemplar("archive_test::TestNode", typeid(TestNode),
                                          &TestNode::make);

// Each new node takes the previous head as its child, so the returned head holds length-1 and
// values count down to 0 at the tail; chain(3) gives 2→1→0, and chain(0) gives a null handle.
vxPtrHandle<TestNode> chain(int length) {
  vxPtrHandle<TestNode> head;
  for (int i = 0; i < length; ++i) {
    vxPtrHandle<TestNode> n(new TestNode);
    n->value = i;
    n->name = "node" + std::to_string(i);
    n->child = head;
    head = n;
  }
  return head;
}

TEST(Archive, ScalarsRoundTripAtTheirFixedWidths) {
  bool b = true;
  unsigned char uc = 200;
  int i = -123456;
  long l = std::numeric_limits<std::int32_t>::min();
  unsigned long ul = std::numeric_limits<std::uint32_t>::max();
  float f = -1.5e-7f;
  double d = 3.141592653589793;
  // The explicit length keeps the embedded NUL, so the string must round-trip through its length
  // prefix and not through a terminator.
  std::string str("with\0nul", 8);
  vxVector<2> v(-2.5, 1e300);

  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    EXPECT_TRUE(ar.isStoring());
    ar || b || uc || i || l || ul || f || d || str || v;
  }
  // Widths in order: bool 1, uchar 1, int 4, long 4, ulong 4, float 4, double 8, string 4-byte
  // length plus 8 bytes, and vxVector<2> as two 8-byte doubles, giving 54 bytes.
  EXPECT_EQ(s.str().size(), 1u + 1 + 4 + 4 + 4 + 4 + 8 + (4 + 8) + 16);

  bool b2 = false;
  unsigned char uc2 = 0;
  int i2 = 0;
  long l2 = 0;
  unsigned long ul2 = 0;
  float f2 = 0;
  double d2 = 0;
  std::string str2;
  vxVector<2> v2;
  // Reads the same stringstream; storing moved only the put position, so reading starts at byte 0.
  vxArchive ar(s, vxArchive::eLoad);
  EXPECT_TRUE(ar.isLoading());
  ar || b2 || uc2 || i2 || l2 || ul2 || f2 || d2 || str2 || v2;
  EXPECT_EQ(b2, b);
  EXPECT_EQ(uc2, uc);
  EXPECT_EQ(i2, i);
  EXPECT_EQ(l2, l);
  EXPECT_EQ(ul2, ul);
  EXPECT_EQ(f2, f);
  EXPECT_EQ(d2, d);
  EXPECT_EQ(str2, str);
  EXPECT_EQ(v2, v);
  // Zero remaining bytes shows the reader consumed exactly what the writer produced.
  EXPECT_EQ(ar.remaining(), 0u);
}

TEST(Archive, LittleEndianEncoding) {
  long l = 0x01020304;
  std::stringstream s;
  vxArchive ar(s, vxArchive::eStore);
  ar || l;
  // 0x01020304 is stored least significant byte first.
  EXPECT_EQ(s.str(), std::string("\x04\x03\x02\x01", 4));
}

TEST(Archive, ValuesBeyondThirtyTwoBitsAreRefusedOnWriting) {
  // With a 32-bit long these values cannot be formed, so there is nothing to test.
  if (sizeof(long) <= 4) GTEST_SKIP() << "long is 32-bit here";
  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    // 2^40 and 2^33 do not fit the 4-byte field, so storing throws BadData rather than writing a
    // cut-down value.
    long big = long{1} << 40;
    EXPECT_THROW(ar || big, vxArchive::BadData);
  }
  {
    vxArchive ar(s, vxArchive::eStore);
    unsigned long big = 1ul << 33;
    EXPECT_THROW(ar || big, vxArchive::BadData);
  }
}

TEST(Archive, VersionMismatchNamesSourceAndLine) {
  // A stored version byte of 2 is checked against an expected version of 0.
  std::stringstream s("\x02");
  vxArchive ar(s, vxArchive::eLoad);
  try {
    ar.version(0, "xfinterp", 152);
    FAIL();
  } catch (const vxArchive::UnknownVersion& e) {
    EXPECT_EQ(e.source(), "xfinterp");
    EXPECT_EQ(e.line(), 152);
    EXPECT_NE(e.message().find("xfinterp"), std::string::npos);
  }
}

TEST(Archive, SharedObjectIsWrittenOnceAndReadBackShared) {
  vxPtrHandle<TestNode> shared = chain(1);
  vxPtrHandle<TestNode> a(new TestNode), b(new TestNode);
  a->child = shared;
  b->child = shared;

  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    vxPersistent::serializePointer(ar, a);
    vxPersistent::serializePointer(ar, b);
  }
  const std::string sharedName = "node0";
  // Equal first and last positions mean the name occurs only once, because the read-back check
  // below rules out its absence.
  EXPECT_EQ(s.str().find(sharedName), s.str().rfind(sharedName)) << "written twice";

  vxPtrHandle<TestNode> a2, b2;
  {
    vxArchive ar(s, vxArchive::eLoad);
    vxPersistent::serializePointer(ar, a2);
    vxPersistent::serializePointer(ar, b2);
  }
  ASSERT_TRUE(a2 && b2 && a2->child);
  EXPECT_EQ(a2->child, b2->child);
  EXPECT_EQ(a2->child->name, sharedName);
  // Held by the two parents only, once the archive has let go of what it read.
  EXPECT_EQ(a2->child->refCount(), 2);
  EXPECT_EQ(a2->refCount(), 1);
}

TEST(Archive, ConstHandlesAndNullRoundTrip) {
  vxPtrHandle_const<TestNode> h(chain(3));
  vxPtrHandle_const<TestNode> null;
  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    vxPersistent::serializePointer(ar, h);
    vxPersistent::serializePointer(ar, null);
  }
  vxArchive ar(s, vxArchive::eLoad);
  // null2 starts non-null, so the check below shows a null record clears a handle instead of
  // leaving it as it was.
  vxPtrHandle_const<TestNode> h2, null2(chain(1));
  vxPersistent::serializePointer(ar, h2);
  vxPersistent::serializePointer(ar, null2);
  ASSERT_TRUE(h2 && h2->child && h2->child->child);
  // Two levels down is the first node chain(3) made, whose value is 0.
  EXPECT_EQ(h2->child->child->value, 0);
  EXPECT_TRUE(null2.isNull());
}

TEST(Archive, BackReferenceReachesAnObjectItsFirstOwnerDropped) {
  vxPtrHandle<TestNode> node = chain(1);
  node->value = 42;
  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    vxPersistent::serializePointer(ar, node);
    // The second write of the same node becomes a back reference to the first.
    vxPersistent::serializePointer(ar, node);
  }
  vxArchive ar(s, vxArchive::eLoad);
  vxPtrHandle<TestNode> first, second;
  vxPersistent::serializePointer(ar, first);
  // After this the archive is the only owner, so resolving the back reference depends on the
  // archive keeping what it has read alive.
  first.reset();  // the only outside owner lets go before the reference is read
  vxPersistent::serializePointer(ar, second);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value, 42);
}

TEST(Archive, TemporariesAtOneAddressAreNotConfused) {
  // Two objects written through handles, the first freed before the second is made, must not be
  // written as a reference to each other even if the allocator reuses the address.
  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    for (int i = 0; i < 2; ++i) {
      // temp is released at the end of each pass, so the second node may reuse the first one's
      // address; the test expects two separate records, 10 and 11.
      vxPtrHandle<TestNode> temp = chain(1);
      temp->value = 10 + i;
      vxPersistent::serializePointer(ar, temp);
    }
  }
  vxArchive ar(s, vxArchive::eLoad);
  vxPtrHandle<TestNode> first, second;
  vxPersistent::serializePointer(ar, first);
  vxPersistent::serializePointer(ar, second);
  EXPECT_EQ(first->value, 10);
  EXPECT_EQ(second->value, 11);
}

TEST(Archive, ValueObjectWrittenTwiceIsWrittenWholeTwice) {
  // Visited marks last only while an object is being written: a local reused in a loop, or one
  // object written directly and then through a pointer, is written whole each time.
  vxPtrHandle<TestNode> node = chain(1);
  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    // Each direct dispatchSerialize writes the node whole, and the later serializePointer writes
    // it again as a new object carrying the current value 6.
    for (long v : {5L, 6L}) {
      node->value = v;
      node->dispatchSerialize(ar);
    }
    vxPersistent::serializePointer(ar, node);
  }
  vxArchive ar(s, vxArchive::eLoad);
  // Reads mirror the writes in the same order: two direct objects, then one pointer record.
  TestNode a, b;
  a.dispatchSerialize(ar);
  b.dispatchSerialize(ar);
  vxPtrHandle<TestNode> c;
  vxPersistent::serializePointer(ar, c);
  EXPECT_EQ(a.value, 5);
  EXPECT_EQ(b.value, 6);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->value, 6);
  EXPECT_EQ(ar.remaining(), 0u);
}

TEST(Archive, HostileStreamsEndInBadData) {
  const std::string name = "archive_test::TestNode";
  auto u32 = [](std::uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  // A new-object header for TestNode with version 0; bytes appended after it are read as the value
  // field and then the name.
  const std::string node = "\x01" + u32(name.size()) + name + std::string("\0", 1);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"unknown class", "\x01" + u32(5) + "Nope!"},
      {"over-long type name", "\x01" + u32(100000) + std::string(100000, 'a')},
      {"reference before any object", "\x02" + u32(0)},
      {"bad tag", "\x07"},
      {"huge string", node + u32(1) + u32(0xFFFFFFF0u)},
      {"truncated", node + u32(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(handleFromArchive<TestNode>(c.bytes), vxArchive::BadData);
  }
}

TEST(Archive, DeepNestingIsRefusedNotOverflowed) {
  // 100000 nested "new object" records: the reader must stop at its depth bound.
  const std::string name = "archive_test::TestNode";
  std::string one = "\x01";
  one += std::string{char(name.size()), 0, 0, 0} + name;
  // Each record's child field is the next record, so the 100000 copies nest 100000 levels deep.
  one += std::string(1, '\0') + std::string(4, '\0') + std::string(4, '\0');  // version, value, ""
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += one;
  EXPECT_THROW(handleFromArchive<TestNode>(bytes), vxArchive::BadData);

  // A 200-deep chain must still load, so the depth bound lies above 200; the head value is 199.
  vxPtrHandle<TestNode> fine = chain(200);
  EXPECT_EQ(handleFromArchive<TestNode>(handleArchiveBytes(fine))->value, 199);
}

TEST(Archive, ObjectReferringToItselfIsRefused) {
  // A node whose child is a back reference to the node still being read: a cycle of handles
  // would leak and recurse forever when used.
  const std::string name = "archive_test::TestNode";
  std::string bytes = "\x01" + std::string{char(name.size()), 0, 0, 0} + name;
  bytes +=
      std::string(1, '\0') + std::string(4, '\0') + std::string(4, '\0');  // version, value, ""
  // Object index 0 is the node whose fields are still being read, so its child would be itself.
  bytes += std::string("\x02") + std::string(4, '\0');                     // child: object 0
  EXPECT_THROW(handleFromArchive<TestNode>(bytes), vxArchive::BadData);
}

TEST(Archive, VectorFormIsVersionCountAndElements) {
  auto io = [](vxArchive& ar, std::vector<long>& v) {
    // The expected bytes show a version byte of 0, the count 3 and then each long; 70000 is
    // 0x11170, stored as 70 11 01 00; 7 is the line that UnknownVersion reports.
    vfSerializeVector(ar, v, 4, "archive_test", 7, [](vxArchive& a, long& e) { a || e; });
  };
  std::vector<long> values = {3, -1, 70000};
  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    io(ar, values);
  }
  const std::string bytes = s.str();
  EXPECT_EQ(bytes, std::string("\0\x03\0\0\0\x03\0\0\0\xff\xff\xff\xff\x70\x11\x01\0", 17));

  struct Case {
    const char* what;
    std::string bytes;
    bool unknownVersion;
  } cases[] = {
      {"round trip", bytes, false},
      {"count beyond the bytes left", std::string("\0\xff\xff\xff\x7f", 5) + bytes.substr(5),
       false},
      {"truncated element", bytes.substr(0, bytes.size() - 1), false},
      {"unknown version", "\x01" + bytes.substr(1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::stringstream in(c.bytes);
    vxArchive ar(in, vxArchive::eLoad);
    std::vector<long> read = {42};
    // The round-trip case is recognised by its bytes; it alone must read successfully.
    if (c.bytes == bytes) {
      io(ar, read);
      EXPECT_EQ(read, values);
    } else if (c.unknownVersion) {
      try {
        io(ar, read);
        ADD_FAILURE() << "no error";
      } catch (const vxArchive::UnknownVersion& e) {
        EXPECT_EQ(e.source(), "archive_test");
        EXPECT_EQ(e.line(), 7);
      }
      // read keeps its sentinel {42} on every failure, so the vector is assigned only after a full
      // read succeeds.
      EXPECT_EQ(read, std::vector<long>{42});
    } else {
      EXPECT_THROW(io(ar, read), vxArchive::BadData);
      EXPECT_EQ(read, std::vector<long>{42});  // unchanged
    }
  }
}

// A stream over a string that cannot seek, like a pipe: the archive cannot measure it.
class PipeBuffer : public std::streambuf {
 public:
  explicit PipeBuffer(std::string bytes) : bytes_(std::move(bytes)) {
    // Only a get area is set; seekoff keeps std::streambuf's default, which fails, so the archive
    // cannot find the stream's length.
    setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
  }

 private:
  std::string bytes_;
};

// A count damaged into a smaller one reads cleanly and leaves bytes behind; a reader that owns
// the whole record asks expectEnd() and refuses it, whether or not the stream can be measured.
TEST(Archive, ExpectEndRefusesBytesLeftAfterTheRecord) {
  auto io = [](vxArchive& ar, std::vector<long>& v) {
    vfSerializeVector(ar, v, 4, "archive_test", 9, [](vxArchive& a, long& e) { a || e; });
  };
  std::vector<long> five = {1, 2, 3, 4, 5};
  std::stringstream out;
  {
    vxArchive ar(out, vxArchive::eStore);
    io(ar, five);
    ar.expectEnd();  // nothing to check on storing
  }
  const std::string whole = out.str();
  // The leading version byte 0 and the 4-byte count 5.
  ASSERT_EQ(whole.substr(0, 5), std::string("\0\x05\0\0\0", 5));
  std::string shrunk = whole;
  // Byte 1 is the low byte of the count, so the record reads as one element and leaves four longs
  // unread.
  shrunk[1] = '\x01';

  const struct {
    const char* what;
    std::string bytes;
    std::vector<long> read;  // what the record reads as before expectEnd
    bool refused;
  } cases[] = {
      {"whole record", whole, five, false},
      {"count flipped from five to one", shrunk, {1}, true},
      {"one byte appended", whole + std::string(1, '\0'), five, true},
  };
  for (const auto& c : cases) {
    for (const bool seekable : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (seekable ? ", seekable" : ", pipe"));
      PipeBuffer pipe(c.bytes);
      std::iostream piped(&pipe);
      std::stringstream measured(c.bytes);
      // The cast gives both branches of the conditional the same iostream type.
      vxArchive ar(seekable ? static_cast<std::iostream&>(measured) : piped, vxArchive::eLoad);
      std::vector<long> read;
      io(ar, read);
      EXPECT_EQ(read, c.read);
      if (c.refused) {
        EXPECT_THROW(ar.expectEnd(), vxArchive::BadData);
      } else {
        EXPECT_NO_THROW(ar.expectEnd());
      }
    }
  }
}

TEST(Archive, WrongClassForTheHandleIsRefused) {
  // A persistent object of a class other than TestNode; reading it into a TestNode handle must be
  // refused, not cast.
  vxPersistent* e = new vxBadPointer("x");
  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    vxPersistent::serializePointer(ar, e);
  }
  delete e;
  EXPECT_THROW(handleFromArchive<TestNode>(s.str()), vxArchive::BadData);
}

TEST(Archive, BrokenArchiveRefusesFurtherUse) {
  std::stringstream s(std::string("\x01\x02", 2));
  vxArchive ar(s, vxArchive::eLoad);
  long l = 0;
  // Two bytes cannot supply a 4-byte long; after this failure the archive stays broken, so even a
  // 1-byte read throws.
  EXPECT_THROW(ar || l, vxArchive::BadData);
  unsigned char c = 0;
  EXPECT_THROW(ar || c, vxArchive::BadData);
}

TEST(Archive, TruncationsAndByteFlipsNeverCrash) {
  vxPtrHandle<TestNode> tree = chain(4);
  tree->child->child = chain(2);  // nests deeper
  expectRobustLoading(
      handleArchiveBytes(tree), [](const std::string& b) { handleFromArchive<TestNode>(b); }, 7,
      2000);
}

// A record of everything the foundation archives: shared transforms of every kind, an image with
// an offset window and a client transform, an affine rectangle and an exception. Every
// truncation must throw, and byte flips must never crash.
std::string foundationRecord() {
  std::vector<vxVector<2>> from, to;
  for (int i = 0; i < 12; ++i) {
    // Twelve grid points, four columns 10 apart and three rows 7 apart, mapped to a smoothly
    // distorted copy for the polynomial transform.
    vxVector<2> p(i % 4 * 10.0, i / 4 * 7.0);
    from.push_back(p);
    to.push_back(p + vxVector<2>(0.01 * p.x() * p.y(), 0.5 * p.x()));
  }
  vxPtrHandle<vx2XformBase> poly(new vx2XformPoly(to, from, 2));
  vxPtrHandle<vx2XformBase> linear(
      new vx2XformLinear(vxMatrix<2>(1.5, 0.8, vxRadian(0.1), vxRadian(0.7)), {3.0, 4.0}));
  // composed and inverse are both built from poly and linear, so the stream carries linked
  // transforms.
  vxPtrHandle<vx2XformBase> composed = linear->composeBase(*poly);
  vxPtrHandle<vx2XformBase> inverse = poly->inverseBase();
  vxPelBuffer<unsigned char> image(20, 10);
  for (long y = 0; y < 10; ++y)
    for (long x = 0; x < 20; ++x) image.pixel(x, y) = static_cast<unsigned char>(x * 7 + y);
  // The window is offset inside the 20×10 image, so the record includes a sub-rectangle and not
  // only the full buffer.
  image.window(vxPelRect(3, 2, 9, 5), false);
  image.clientFromImageXform(vxPtrHandle_const<vx2XformBase>(linear));
  vxAffineRectangle rect = affRectFromUnitSq(vxXform<2>(vxMatrix<2>(4, 1, 2, 3), {1, 1}));
  // An exception type is written as a persistent pointer; the raw pointer is deleted once written.
  vxPersistent* error = new vxPliaAlignDefs::CanNotRun("m");

  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    vxPersistent::serializePointer(ar, poly);
    vxPersistent::serializePointer(ar, composed);
    vxPersistent::serializePointer(ar, inverse);
    ar || image;
    rect.dispatchSerialize(ar);
    vxPersistent::serializePointer(ar, error);
  }
  delete error;
  // The load function below must read these items in this same order.
  return s.str();
}

void loadFoundationRecord(const std::string& bytes) {
  std::stringstream s(bytes);
  vxArchive ar(s, vxArchive::eLoad);
  vxPtrHandle<vx2XformBase> poly, composed, inverse;
  vxPelBuffer<unsigned char> image;
  vxAffineRectangle rect;
  vxPersistent* error = nullptr;
  vxPersistent::serializePointer(ar, poly);
  vxPersistent::serializePointer(ar, composed);
  vxPersistent::serializePointer(ar, inverse);
  ar || image;
  rect.dispatchSerialize(ar);
  vxPersistent::serializePointer(ar, error);
  // The raw pointer read back belongs to this function, so it is deleted here.
  delete error;
  // Use what was read: a corrupt transform must fail by exception, not crash, when used.
  if (poly && composed && inverse) {
    (void)composed->mapPoint(vxVector<2>(1.0, 2.0));
    (void)inverse->mapPoint(vxVector<2>(1.0, 2.0));
  }
}

TEST(Archive, FoundationRecordSurvivesTruncationAndCorruption) {
  // The fixed seed 11 keeps the 3000 byte-flip trials the same from run to run.
  expectRobustLoading(foundationRecord(), loadFoundationRecord, 11, 3000);
}

}  // namespace
