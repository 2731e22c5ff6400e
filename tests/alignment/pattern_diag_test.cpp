// The pattern's diagnostics records: what train and run record, at which levels, and that
// recording never changes a result.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alignment/pattern_helpers.h"
#include "diag/vxdiag.h"
#include "foundation/vxtext.h"
#include "platform/archive_helpers.h"

namespace {

using namespace pattern_test;

// These level bits combine with `|`; a run or train writes only the records whose bits are set.
constexpr unsigned long kInputs = vxDiagObject::eInputs;
constexpr unsigned long kOutputs = vxDiagObject::eOutputs;
constexpr unsigned long kIntermediate = vxDiagObject::eIntermediate;

// Most tests loop over both strategies, so each check holds for each one.
const Defs::RunStrategy kStrategies[] = {Defs::eIndependentSubModels,
                                         Defs::eLocallyFixturedSubModels};

// Record titles in the order they were written, which lets a whole sequence be compared at once.
std::vector<std::string> annotations(const vxDiagObject& d) {
  std::vector<std::string> out;
  for (long i = 0; i < d.numRecords(); ++i) out.push_back(d.diagRecord(i).annotation());
  return out;
}

// The index of the first record titled `annotation`; fails the test when there is none.
long recordIndex(const vxDiagObject& d, const std::string& annotation) {
  for (long i = 0; i < d.numRecords(); ++i) {
    if (d.diagRecord(i).annotation() == annotation) return i;
  }
  // `ADD_FAILURE` is non-fatal, so the test goes on after reporting the missing record.
  ADD_FAILURE() << "no record " << annotation;
  return -1;
}

// The first entry of `record` titled `title`; fails the test when there is none.
const vxDiagEntry* entry(const vxDiagRecord& record, const std::string& title) {
  for (const vxDiagEntry& e : record.entries()) {
    if (e.title == title) return &e;
  }
  ADD_FAILURE() << "no entry " << title << " in " << record.annotation();
  // Callers wrap the result in `ASSERT_TRUE`, so a null here stops the test before it is
  // dereferenced.
  return nullptr;
}

// True as soon as any item in the list has colour `c`; an empty list gives false.
bool hasColor(const vxGraphicList& list, const vxColor& c) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list.item(i).color() == c) return true;
  }
  return false;
}

// Everything a result holds, to the bit where it is archived.
std::string fingerprint(const vxPliaAlignResultSet& set) {
  std::string out;
  for (const vxPliaAlignResult& r : set.results()) {
    out += archiveBytes(r) + r.toDebugString();
    for (const auto& [instance, d] : r.fitResiduals())
      out += vfStr(instance) + ":" + vfDbl(d, 17) + ";";
  }
  return out;
}

// Members are initialised in declaration order: `arrangement` (3 × 2, so six instances) must come
// before `pattern` and `image`, which are both built from it.
struct Scene {
  vxPliaArrangement arrangement = board(3, 2);
  vxPliaAlignPattern pattern = trained(arrangement);
  // Instance 4 is missing from the scene.
  vxPelBuffer<unsigned char> image = scene(200, 160, shiftedParts(arrangement, nominalBoard, {4}));
};

// Built on the first call and then shared by every test in this file, so the training is done only
// once.
const Scene& sharedScene() {
  static const Scene s;
  return s;
}

// The first run, made without a diagnostics object, is the reference. Each flag set, from outputs
// alone up to every level plus sub-model run records, must then give a byte-identical fingerprint.
TEST(PatternDiag, RecordingNeverChangesTheResults) {
  const Scene& s = sharedScene();
  const unsigned long flagSets[] = {kOutputs, kInputs | kOutputs | kIntermediate,
                                    kInputs | kOutputs | kVxPliaRecordSubModelRuns | 0x100000};
  for (Defs::RunStrategy strategy : kStrategies) {
    vxPliaAlignRunParams params = runParams(strategy);
    params.numToFind(2);
    vxPliaAlignResultSet plain;
    s.pattern.run(s.image, startPose(), {}, params, plain);
    ASSERT_EQ(plain.numFound(), 1);
    for (unsigned long flags : flagSets) {
      SCOPED_TRACE(std::to_string(strategy) + " flags " + std::to_string(flags));
      vxDiagObject diag;
      vxPliaAlignResultSet recorded;
      s.pattern.run(s.image, startPose(), {}, params, recorded, &diag, flags);
      EXPECT_GT(diag.numRecords(), 0);
      EXPECT_EQ(fingerprint(recorded), fingerprint(plain));
    }
  }
}

// Both a non-null object and non-zero flags are needed: the first run has flags but no object, and
// the second has an object but no flags, which writes no records.
TEST(PatternDiag, NothingIsRecordedWithoutAnObjectOrFlags) {
  const Scene& s = sharedScene();
  vxPliaAlignResultSet results;
  s.pattern.run(s.image, startPose(), {}, runParams(Defs::eIndependentSubModels), results, nullptr,
                kInputs | kOutputs | kIntermediate);
  EXPECT_EQ(results.numFound(), 1);
  vxDiagObject diag;
  s.pattern.run(s.image, startPose(), {}, runParams(Defs::eIndependentSubModels), results, &diag,
                0);
  EXPECT_EQ(diag.numRecords(), 0);
}

// The level is set to 3 before training. Its inputs and outputs records are written at 3, the
// params record at 4 and the sub-model tools' records at 5 or deeper, and the level is back at 3
// afterwards. The custom params for sub-model 2 make the params record carry a per-sub-model
// entry.
TEST(PatternDiag, TrainRecordsInputsParametersAndStatusAtTheirLevels) {
  const Scene& s = sharedScene();
  vxPliaAlignTrainParams params = trainParams();
  vxPliaSubModelCorTrainParams custom;
  custom.coarseGrainLimit(4.0);
  params.custom(2, custom);
  vxDiagObject diag;
  diag.level(3);
  vxPliaAlignPattern pattern;
  pattern.train(s.arrangement, params, &diag, kInputs | kOutputs);
  EXPECT_EQ(diag.level(), 3);

  const std::vector<std::string> names = annotations(diag);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "PliaAlign Tool Train Inputs");
  EXPECT_EQ(names[1], "PliaAlign Params");
  EXPECT_EQ(names.back(), "PliaAlign Tool Train Outputs");
  EXPECT_EQ(diag.diagRecord(0).level(), 3);
  EXPECT_EQ(diag.diagRecord(1).level(), 4);
  // The sub-model tools' records nest inside the pattern's.
  for (std::size_t i = 2; i + 1 < names.size(); ++i)
    EXPECT_GE(diag.diagRecord(static_cast<long>(i)).level(), 5) << names[i];
  EXPECT_EQ(diag.diagRecord(diag.numRecords() - 1).level(), 3);

  const vxDiagRecord& in = diag.diagRecord(0);
  const vxDiagEntry* model = entry(in, "Arrangement Model");
  const vxDiagEntry* box = entry(in, "Arrangement Bounding Box");
  ASSERT_TRUE(model && box);
  EXPECT_EQ(model->kind, vxDiagEntry::eGraphics);
  EXPECT_TRUE(hasColor(model->graphics, yellowColor));
  EXPECT_TRUE(hasColor(box->graphics, cyanColor));

  const vxDiagRecord& p = diag.diagRecord(1);
  ASSERT_TRUE(entry(p, "PliaAlign Train Params"));
  // Entry titles and contents are matched exactly, including leading spaces and the trailing space
  // after the title.
  EXPECT_EQ(entry(p, "PliaAlign Train Params")->content,
            "PliaAlign Train Params \n" + params.toDebugString());
  ASSERT_TRUE(entry(p, "   Sub-Model Params (default)"));
  EXPECT_EQ(entry(p, "   Sub-Model Params (default)")->content, params.standard().toDebugString());
  ASSERT_TRUE(entry(p, "   Sub-Model Params (for sub-model #2"));
  EXPECT_EQ(entry(p, "   Sub-Model Params (for sub-model #2")->content, custom.toDebugString());

  const vxDiagEntry* status = entry(diag.diagRecord(diag.numRecords() - 1), "Status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->content, "Trained SUCCESSFULLY.");
}

// An empty arrangement throws `BadArrangement`, but the inputs, params and outputs records are
// still written in that order, and the level returns to 0.
TEST(PatternDiag, FailedTrainingRecordsTheFailureAndRestoresTheLevel) {
  vxDiagObject diag;
  vxPliaAlignPattern pattern;
  const vxPliaArrangement empty{std::vector<vxPliaSubModel>()};
  EXPECT_THROW(pattern.train(empty, trainParams(), &diag, kInputs | kOutputs),
               Defs::BadArrangement);
  EXPECT_EQ(diag.level(), 0);
  EXPECT_EQ(annotations(diag),
            (std::vector<std::string>{"PliaAlign Tool Train Inputs", "PliaAlign Params",
                                      "PliaAlign Tool Train Outputs"}));
  const vxDiagRecord& out = diag.diagRecord(2);
  ASSERT_TRUE(entry(out, "Status") && entry(out, "Exception Data"));
  EXPECT_EQ(entry(out, "Status")->content, "Training FAILED.");
  // The text must match exactly, including the two spaces after "threw".
  EXPECT_EQ(entry(out, "Exception Data")->content,
            "vxPliaAlignPattern::train threw  Arrangement contains no sub-models.\n");
}

// With two fixtures, the inputs record draws one blue cross for each, placed where the start pose
// maps it. The crosses are compared with the expected ones built at size 8 by bounding box rather
// than item by item.
TEST(PatternDiag, RunRecordsInputsOutputsAndASummary) {
  const Scene& s = sharedScene();
  const std::vector<vxVector<2>> fixtures = {{0.0, 0.0}, {60.0, 0.0}};
  for (Defs::RunStrategy strategy : kStrategies) {
    SCOPED_TRACE(strategy);
    vxDiagObject diag;
    vxPliaAlignResultSet results;
    s.pattern.run(s.image, startPose(), fixtures, runParams(strategy), results, &diag,
                  kInputs | kOutputs);
    ASSERT_EQ(results.numFound(), 1);
    EXPECT_EQ(diag.level(), 0);

    const vxDiagRecord& in = diag.diagRecord(recordIndex(diag, "PliaAlign Tool Run Inputs"));
    EXPECT_EQ(in.entries().front().kind, vxDiagEntry::eImage);
    const vxDiagEntry* crosses = entry(in, "Fixtures");
    ASSERT_TRUE(crosses);
    ASSERT_EQ(crosses->graphics.size(), fixtures.size());
    EXPECT_EQ(crosses->graphics.item(0).color(), blueColor);
    // The crosses are drawn where the start pose puts the fixtures.
    vxGraphicList expected(vxGraphicList::eClientFrame);
    for (const vxVector<2>& f : fixtures)
      expected.add(vxGraphicCross(startPose().mapPoint(f), 8.0, blueColor));
    EXPECT_EQ(crosses->graphics.boundingBox().origin(), expected.boundingBox().origin());
    EXPECT_EQ(crosses->graphics.boundingBox().size(), expected.boundingBox().size());
    EXPECT_TRUE(entry(in, "Arrangement Bounding Box at the Start Pose"));
    const long params = recordIndex(diag, "PliaAlign Params");
    EXPECT_EQ(diag.diagRecord(params).level(), 1);
    ASSERT_TRUE(entry(diag.diagRecord(params), "PliaAlign Run Params"));
    EXPECT_EQ(entry(diag.diagRecord(params), "PliaAlign Run Params")->content,
              "PliaAlign Run Params\n" + runParams(strategy).toDebugString());

    const long outIndex = recordIndex(diag, "PliaAlign Tool Run Outputs");
    const vxDiagRecord& out = diag.diagRecord(outIndex);
    EXPECT_EQ(out.level(), 0);
    ASSERT_TRUE(entry(out, "Status") && entry(out, "Run Time") && entry(out, "Results"));
    EXPECT_EQ(entry(out, "Status")->content, "Run SUCCESSFULLY.");
    // `rfind(prefix, 0) == 0` tests whether the string starts with the prefix, so any time value
    // passes.
    EXPECT_EQ(entry(out, "Run Time")->content.rfind("Run Time: ", 0), 0u);
    EXPECT_EQ(entry(out, "Results")->content, "Results Set:\n" + results.toDebugString());
    const vxDiagEntry* subs = entry(out, "Sub-Model Bounding Boxes - Result #0");
    ASSERT_TRUE(subs && entry(out, "Arrangement Bounding Box - Result #0"));
    EXPECT_TRUE(hasColor(subs->graphics, orangeColor));

    // The summary names the missing instance and says why it is missing.
    const vxDiagRecord& summary = diag.diagRecord(recordIndex(diag, "PliaAlign Run Summary"));
    EXPECT_TRUE(summary.summary());
    const vxDiagEntry* parts = entry(summary, "Sub-models of result #0");
    ASSERT_TRUE(parts);
    // Seven rows are one header plus the six instances. Row `i` is instance `i − 1`, so row 5 is
    // instance 4, the one left out of the scene.
    ASSERT_EQ(parts->rows.size(), 7u);
    for (std::size_t i = 1; i < parts->rows.size(); ++i) {
      const std::vector<std::string>& row = parts->rows[i];
      SCOPED_TRACE(row[0]);
      EXPECT_EQ(row[2], i == 5 ? "missing" : "found");
      if (i == 5) {
        EXPECT_EQ(row.back().rfind("no candidate reached its accept threshold", 0), 0u);
      }
    }
    EXPECT_TRUE(entry(summary, "Timings"));

    // The residual table repeats the result's own residuals.
    const vxDiagRecord& fit = diag.diagRecord(recordIndex(diag, "PliaAlign Final Fit"));
    const vxDiagEntry* table = entry(fit, "Fit Residuals - Result #0");
    ASSERT_TRUE(table);
    const vxPliaAlignResult& r = results.results()[0];
    // The table holds one row per residual plus two more; the last cell of the last row is
    // `fitRms` written to 4 digits.
    ASSERT_EQ(table->rows.size(), r.fitResiduals().size() + 2);
    EXPECT_EQ(table->rows.back().back(), vfDbl(r.fitRms(), 4));
  }
}

// Checks the intermediate records: each instance appears in the searches table, and the top-ranked
// assignment carries the kept result's score.
TEST(PatternDiag, IntermediateRecordsShowSearchesAndAssignments) {
  const Scene& s = sharedScene();
  for (Defs::RunStrategy strategy : kStrategies) {
    SCOPED_TRACE(strategy);
    vxDiagObject diag;
    vxPliaAlignResultSet results;
    s.pattern.run(s.image, startPose(), {}, runParams(strategy), results, &diag,
                  kOutputs | kIntermediate);
    const vxDiagRecord& searches =
        diag.diagRecord(recordIndex(diag, "PliaAlign Sub-Model Searches"));
    const vxDiagEntry* table = entry(searches, "Searches");
    ASSERT_TRUE(table);
    // Every instance was searched at least once.
    for (long i = 0; i < 6; ++i) {
      EXPECT_TRUE(std::any_of(table->rows.begin() + 1, table->rows.end(), [&](const auto& row) {
        // A space is appended before matching `"#i "`, so for i = 1 a row starting "#10" does not
        // count while a row that is exactly "#1" does.
        return (row[1] + " ").rfind("#" + vfStr(i) + " ", 0) == 0;
      })) << i;
    }
    const vxDiagRecord& taken = diag.diagRecord(recordIndex(diag, "PliaAlign Assignments"));
    ASSERT_FALSE(taken.entries().empty());
    const vxDiagEntry& ranks = taken.entries().front();
    ASSERT_EQ(ranks.kind, vxDiagEntry::eTable);
    ASSERT_GE(ranks.rows.size(), 2u);
    // Row 0 is the header, so row 1 is the best assignment; its score must equal the returned
    // result's score to 4 digits.
    EXPECT_EQ(ranks.rows[1][1], vfDbl(results.results()[0].score(), 4));
    EXPECT_EQ(ranks.rows[1][2], "kept");
  }
}

// An untrained pattern throws `NotTrained` after writing only the inputs and params records, with
// no outputs record. The exception is recorded in the params record, and the level returns to 0.
TEST(PatternDiag, AFailedRunRecordsTheExceptionAndRestoresTheLevel) {
  vxDiagObject diag;
  vxPliaAlignResultSet results;
  const vxPliaAlignPattern untrained;
  const vxPelBuffer<unsigned char> image = sharedScene().image;
  EXPECT_THROW(untrained.run(image, startPose(), {}, runParams(Defs::eIndependentSubModels),
                             results, &diag, kInputs | kOutputs),
               Defs::NotTrained);
  EXPECT_EQ(diag.level(), 0);
  ASSERT_EQ(annotations(diag),
            (std::vector<std::string>{"PliaAlign Tool Run Inputs", "PliaAlign Params"}));
  const vxDiagEntry* thrown = entry(diag.diagRecord(1), "Exception Data");
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->content.rfind("vxPliaAlignPattern::run threw  ", 0), 0u);
}

}  // namespace
