// Archives of the sub-model tool and of its result sets: layouts written out by hand, untrained
// tools, reads that fail, hostile sets, and saving from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "submodeltool/submodtl_helpers.h"

namespace {

using namespace submodtl_test;
using model_test::hexBytes;
using model_test::identityXformBytes;
using model_test::linearXformBytes;
using model_test::load;
using model_test::store;
using model_test::unitMatrixThen;

// A candidate kind of this test with no level of its own, registered so that a result set can
// hold one: the set's bytes are then made of layouts this module owns.
class LayoutCandidate final : public model_test::BaseOnlyResult {
 public:
  static vxPersistent* make() { return new LayoutCandidate(); }
  static const vx_Instantiator sExemplar;
  vxPtrHandle<vxPliaSubModelResult> clone() const override {
    return vxPtrHandle<vxPliaSubModelResult>(new LayoutCandidate(*this));
  }
};
const vx_Instantiator LayoutCandidate::sExemplar("SubModelToolLayoutCandidate",
                                                 typeid(LayoutCandidate), &LayoutCandidate::make);

// The bytes of a tool record made of the given parameters and sub-model.
std::string toolRecord(vxPtrHandle<vxPliaSubModelTrainParams> params, vxPliaSubModel subModel) {
  std::stringstream s;
  vxArchive ar(s, vxArchive::eStore);
  unsigned char version = 0;
  ar || version;
  vxPersistent::serializePointer(ar, params);
  ar || subModel;
  return s.str();
}

// ---- result sets ----

// Version 1, the start pose, then the candidate list: version 0, count, each candidate.
TEST(SubModelResultSet, LayoutMatchesBytesWrittenByHand) {
  vx_SubModelResultSet empty;
  EXPECT_EQ(store(empty), hexBytes("01") + identityXformBytes() + hexBytes("00 | 00 00 00 00"));

  // One candidate whose pose is the start pose itself (a reference to object 0), with an
  // identity arrangementFromSubModel, score 0.5, accepted, a default match region and the
  // image region (1, 2, 3, 4).
  const std::string name = "SubModelToolLayoutCandidate";
  const std::string bytes =
      hexBytes("01") +
      linearXformBytes(unitMatrixThen("00 00 00 00 00 00 28 40 | 00 00 00 00 00 00 41 40")) +
      hexBytes("00 | 01 00 00 00") +  // list: version, count
      hexBytes("01") + std::string{static_cast<char>(name.size()), 0, 0, 0} + name +
      hexBytes("00 | 02 00 00 00 00") + identityXformBytes() +  // version, pose, fit
      hexBytes("00 00 00 00 00 00 e0 3f | 01") +                // score, accepted
      hexBytes("00") + std::string(48, '\0') +                  // match region
      hexBytes("01 00 00 00 | 02 00 00 00 | 03 00 00 00 | 04 00 00 00");
  vx_SubModelResultSet read;
  load(bytes, read);
  ASSERT_EQ(read.numFound(), 1);
  EXPECT_EQ(read.startPose().mapPoint({0, 0}), vxVector<2>(12, 34));
  const vxPtrHandle<vxPliaSubModelResult> c = read.results()[0];
  EXPECT_EQ(&c->pose(), &read.startPose());
  EXPECT_EQ(c->score(), 0.5);
  EXPECT_TRUE(c->accepted());
  EXPECT_EQ(c->imageRegion(), vxPelRect(1, 2, 3, 4));
  EXPECT_EQ(store(read), bytes);
}

// A set whose start pose or a candidate is missing, or a candidate without its transforms, is
// refused whole: every user of a set dereferences them.
TEST(SubModelResultSet, MissingMembersAreRefusedAndLeaveTheSetUnchanged) {
  const std::string name = "SubModelToolLayoutCandidate";
  const std::string candidateHead =
      hexBytes("01") + std::string{static_cast<char>(name.size()), 0, 0, 0} + name + hexBytes("00");
  const std::string candidateTail = hexBytes("00 00 00 00 00 00 e0 3f | 01") + hexBytes("00") +
                                    std::string(48, '\0') + std::string(16, '\0');
  const struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"null start pose", hexBytes("01 | 00 | 00 | 00 00 00 00"), "no start pose"},
      {"null candidate", hexBytes("01") + identityXformBytes() + hexBytes("00 | 01 00 00 00 | 00"),
       "candidate 0 is null"},
      {"candidate without a pose",
       hexBytes("01") + identityXformBytes() + hexBytes("00 | 01 00 00 00") + candidateHead +
           hexBytes("00") + identityXformBytes() + candidateTail,
       "a null transform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vx_SubModelResultSet set;
    try {
      load(c.bytes, set);
      ADD_FAILURE() << "accepted";
    } catch (const vxArchive::BadData& e) {
      EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
    }
    EXPECT_EQ(set.numFound(), 0);
    EXPECT_EQ(set.startPose().mapPoint({1, 2}), vxVector<2>(1, 2));
  }
}

// A set the correlation tool finds in a scene, with at least one candidate.
vx_SubModelResultSet foundByCorrelation() {
  vx_SubModelTool cor;
  cor.train(imageModel(), corTrain(), nullptr, 0);
  vx_SubModelResultSet found;
  cor.run(scene(50, 40), shift(51, 40), corRun(4), {}, found, nullptr, 0);
  EXPECT_GE(found.numFound(), 1);
  return found;
}

TEST(SubModelResultSet, ArchiveRoundTripsCandidates) {
  vx_SubModelResultSet found = foundByCorrelation();
  ASSERT_GE(found.numFound(), 1);
  vx_SubModelResultSet read;
  load(store(found), read);
  ASSERT_EQ(read.numFound(), found.numFound());
  EXPECT_EQ(read.results()[0]->score(), found.results()[0]->score());
  EXPECT_EQ(read.results()[0]->location(), found.results()[0]->location());
  EXPECT_EQ(read.startPose().mapPoint({1, 2}), found.startPose().mapPoint({1, 2}));
  std::string bytes = store(found);
  bytes[0] = 2;
  EXPECT_THROW(load(bytes, read), vxArchive::UnknownVersion);
}

// Every single-bit change of a set found by a run either reads into a set whose every
// candidate can be used, or ends in a vxException.
TEST(SubModelResultSet, FlippedBitsGiveAUsableSetOrATypedError) {
  vx_SubModelResultSet found = foundByCorrelation();
  const std::string bytes = store(found);
  for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    std::string flipped = bytes;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    vx_SubModelResultSet read;
    try {
      load(flipped, read);
      (void)read.startPose().mapPoint({1, 1});
      for (const auto& r : read.results()) (void)r->toDebugString();
    } catch (const vxException&) {
    }
  }
}

// ---- tools ----

// A tool never trained writes a null parameter pointer and its default blank sub-model, and
// reads back as an untrained tool; so does one whose first training failed.
TEST(SubModelToolArchive, UntrainedToolsWriteAndReadTheirState) {
  const vxPliaSubModel flat(makeImage(30, 30, [](double, double) { return 90; }), "flat");
  vx_SubModelTool failed;
  EXPECT_THROW(failed.train(flat, rdglTrain(), nullptr, 0), vxPliaAlignDefs::CanNotTrain);
  vx_SubModelTool fresh;
  const std::string expected = hexBytes("00 | 00") + model_test::blankSubModelBytes("");
  for (vx_SubModelTool* tool : {&fresh, &failed}) {
    EXPECT_EQ(store(*tool), expected);
    vx_SubModelTool read;
    read.train(vxPliaSubModel("blank"), corTrain(), nullptr, 0);
    load(expected, read);
    EXPECT_FALSE(read.isTrained());
    EXPECT_TRUE(read == fresh);
    vx_SubModelResultSet r;
    EXPECT_THROW(read.run(scene(50, 40), shift(50, 40), corRun(4), {}, r, nullptr, 0),
                 vxPliaAlignDefs::NotTrained);
  }
}

// Reading is all or nothing: a read that fails, also in the training on what was read, leaves a
// trained tool trained, equal to what it was and able to run.
TEST(SubModelToolArchive, FailedReadsLeaveATrainedToolAsItWas) {
  vx_SubModelTool original;
  original.train(imageModel(), corTrain(), nullptr, 0);
  const std::string good = store(original);
  std::string newer = good;
  newer[0] = 1;
  const vxPliaSubModel flat(makeImage(30, 30, [](double, double) { return 90; }), "flat");
  const struct {
    const char* what;
    std::string bytes;
    long number;  // of the error the read ends in
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2), vxArchive::BadData().errorNumber()},
      {"unknown version", newer, vxArchive::UnknownVersion().errorNumber()},
      {"a sub-model the engine cannot train", toolRecord(rdglTrain().clone(), flat),
       vxPliaAlignDefs::CanNotTrain().errorNumber()},
      {"a synthetic sub-model with correlation parameters",
       toolRecord(corTrain().clone(), wireModel()), vxPliaAlignDefs::CanNotTrain().errorNumber()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vx_SubModelTool tool(original);
    try {
      load(c.bytes, tool);
      ADD_FAILURE() << "accepted";
    } catch (const vxException& e) {
      EXPECT_EQ(e.errorNumber(), c.number) << e.message();
    }
    EXPECT_TRUE(tool.isTrained());
    EXPECT_TRUE(tool == original);
    vx_SubModelResultSet r;
    tool.run(scene(50, 40), shift(51, 40), corRun(4), {}, r, nullptr, 0);
    EXPECT_GE(r.numFound(), 1);
  }
}

// Saving only reads the tool: threads saving one trained tool at once all write the bytes a
// lone save writes. Each round starts every thread together, so that the saves overlap rather
// than follow each other through the locks the archive takes. The thread-sanitizer build runs
// every *Concurrent* test.
TEST(SubModelToolArchive, ConcurrentSavesAreIdentical) {
  vx_SubModelTool cor, rdgl;
  cor.train(imageModel(), corTrain(), nullptr, 0);
  rdgl.train(imageModel(), rdglTrain(), nullptr, 0);
  for (vx_SubModelTool* tool : {&cor, &rdgl}) {
    const std::string alone = store(*tool);
    constexpr int kThreads = 4, kRounds = 200;
    std::vector<std::string> saved(kThreads * kRounds);
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          ++arrived;
          while (arrived < (round + 1) * kThreads) std::this_thread::yield();
          saved[t * kRounds + round] = store(*tool);
        }
      });
    }
    for (auto& th : threads) th.join();
    for (const std::string& s : saved) EXPECT_EQ(s, alone);
  }
}

}  // namespace
