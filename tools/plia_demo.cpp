// The PliaAlign demo: what the library does today, step by step, with pictures.
//
//   plia_demo [output-folder]
//
// 1. Draws a synthetic part (a plate with five round fiducials at sub-pixel places), writes it
//    to a PNG and reads it back.
// 2. Warps it with a known affine transform (rotation, scale, aspect, shear, translation).
// 3. Measures each fiducial in the warped image (intensity-weighted centroid) and fits the
//    transform back from the point pairs by weighted least squares.
// 4. Archives the fitted transform, the warped image and an exception, reloads them and checks
//    that they come back equal.
// 5. Trains the geometric engine on the part: a pyramid of sub-pixel edge points, and the
//    symmetry analysis (the part has none; a fiducial alone is round).
// 6. Builds an arrangement of an image sub-model (a fiducial cut from the scene), a synthetic
//    one (the plate's outline with a hole) and a blank one, draws it over the scene, archives
//    and reloads it; and warps a grid through an interpolated transform map.
// 7. Trains the sub-model tool three ways (the plate as an image with the correlation engine
//    and with the geometric engine, and as wireframes with the geometric engine), finds each in
//    a new scene turned, scaled and noisy, and prints the candidates against the truth.
// 8. Finds a flexible pattern: a generated circuit board (tools/plia_board.h) of six sub-models
//    (three image regions, two synthetic shapes, a blank placeholder) under a smooth quadratic
//    distortion, with the independent and the locally fixtured strategy, and prints each result:
//    score, pose, per-sub-model score, fit residual and centre error, time.
// The pictures: scene.png, warped.png, and result.png (the warped image, magnified, with the
// measured fiducials and the part outline and frame under the fitted transform), model.png (the
// geometric model's finest and coarsest edge points over the part); and a diagnostics report of
// every step, report/report.html; arrangement.png, interpmap.png and tool.png; board.png (the
// warped board) and pattern_independent.png, pattern_fixtured.png (each strategy's result).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "plia_board.h"
#include "plialign.h"
#include "rdgl/rdglmodel.h"

namespace {

const std::vector<vxVector<2>> kFiducials = {
    {60.3, 50.6}, {200.7, 48.2}, {205.4, 150.9}, {58.8, 155.1}, {130.25, 95.75}};
const vxRect kPlate(40.0, 30.0, 190.0, 145.0);
constexpr double kFiducialRadius = 7.0;

// Plate darker than the background, fiducials bright discs with soft (anti-aliased) edges.
vxPelBuffer<unsigned char> drawScene(long w, long h) {
  vxPelBuffer<unsigned char> img(w, h);
  for (long y = 0; y < h; ++y) {
    unsigned char* row = img.rowPointer(y);
    for (long x = 0; x < w; ++x) {
      double v = 150.0 + 30.0 * x / w;
      if (x >= kPlate.ul().x() && x <= kPlate.lr().x() && y >= kPlate.ul().y() &&
          y <= kPlate.lr().y())
        v = 60.0;
      for (const vxVector<2>& f : kFiducials) {
        const double d = vxVector<2>(x, y).distance(f);
        const double cover = std::clamp(kFiducialRadius + 0.5 - d, 0.0, 1.0);
        v = v * (1.0 - cover) + 240.0 * cover;
      }
      row[x] = static_cast<unsigned char>(std::lround(v));
    }
  }
  return img;
}

// warped(T(p)) = scene(p): every output pixel q samples the scene at T⁻¹(q).
vxPelBuffer<unsigned char> warp(const vxPelBuffer_const<unsigned char>& scene,
                                const vx2XformLinear& t, long w, long h) {
  const vxXform<2> inv = t.inverse();
  const vxMatrix<2>& m = inv.matrix();
  // Output pixel (i, j) reads origin + ((i+.5)/w)·xSide + ((j+.5)/h)·ySide − (.5, .5).
  const vxMatrix<2> sides(m.element(0, 0) * w, m.element(0, 1) * h, m.element(1, 0) * w,
                          m.element(1, 1) * h);
  const vxVector<2> origin = inv.trans() - m * vxVector<2>(0.5, 0.5) + vxVector<2>(0.5, 0.5);
  const vxAffineSamplingParams params(affRectFromUnitSq(vxXform<2>(sides, origin)), w, h,
                                      vxAffineSamplingParams::eBilinear);
  // A new picture: its own pixels are its client frame (resampling would otherwise keep the
  // scene's client coordinates).
  vxPelBuffer<unsigned char> out = vfAffineSampleImage(scene, params, 170);
  out.clientFromImageXform(vxPtrHandle_const<vx2XformBase>(new vx2XformLinear()));
  return out;
}

// Intensity-weighted centroid of the bright pixels in a square window around `near`.
vxVector<2> measureFiducial(const vxPelBuffer_const<unsigned char>& img, vxVector<2> near) {
  const long r = 12;
  double sw = 0.0, sx = 0.0, sy = 0.0;
  const vxPelRect& win = img.window();
  for (long y = std::lround(near.y()) - r; y <= std::lround(near.y()) + r; ++y) {
    if (y < win.y() || y >= win.y() + win.height()) continue;
    for (long x = std::lround(near.x()) - r; x <= std::lround(near.x()) + r; ++x) {
      if (x < win.x() || x >= win.x() + win.width()) continue;
      const double w = std::max(0.0, img.pixel(x, y) - 120.0);  // above plate and background
      sw += w;
      sx += w * x;
      sy += w * y;
    }
  }
  if (sw == 0.0) throw vxExceptionWithString("Fiducial not found near " + vfDbl(near.x(), 1));
  return {sx / sw, sy / sw};
}

std::string describe(const vxXform<2>& x) {
  const vxMatrix<2>& m = x.matrix();
  std::ostringstream os;
  os << "rotation " << vfDbl(vxDegree(m.rotation()).toDouble(), 4) << " deg, scale "
     << vfDbl(m.scale(), 5) << ", aspect " << vfDbl(m.aspect(), 5) << ", shear "
     << vfDbl(vxDegree(m.shear()).toDouble(), 4) << " deg, translation (" << vfDbl(x.trans().x(), 3)
     << ", " << vfDbl(x.trans().y(), 3) << ")";
  return os.str();
}

// 8. The flexible pattern: a circuit board of six sub-models (three image regions, two
// synthetic shapes, a blank placeholder) warped by a quadratic distortion, found with both
// strategies. Prints each result and writes an overlay per strategy: the arrangement's nominal
// outline (yellow), every sub-model found drawn at its found pose (green; the blank, placed by
// the fit, in orange), the fitted distortion as a deformed grid (cyan) and the true sub-model
// centres (red). True when both strategies find every sub-model within half a pixel.
bool showPattern(const std::filesystem::path& out, vxDiagObject& diag) {
  using namespace plia_board;
  using D = vxPliaAlignDefs;
  const vxPelBuffer<unsigned char> nominal = renderNominal();
  const vxPliaArrangement board = arrangement(nominal);
  vxPliaAlignPattern pattern;
  vxTimer trainTimer;
  trainTimer.start();
  pattern.train(board, trainParams(board));
  trainTimer.stop();

  Distortion truth;
  truth.kind = DistortionKind::kQuadratic;
  truth.scale = 1.02;
  truth.degrees = 2.0;
  truth.shift = vxVector<2>(6.3, -4.6);
  truth.bendX = 4.0;
  truth.bendY = -3.0;
  vxPelBuffer<unsigned char> scene = renderScene(640, 480, truth);
  std::mt19937 rng(8);
  std::normal_distribution<double> noise(0.0, 3.0);
  for (long y = 0; y < scene.height(); ++y)
    for (long x = 0; x < scene.width(); ++x)
      scene.pixel(x, y) =
          static_cast<unsigned char>(std::clamp(scene.pixel(x, y) + noise(rng), 0.0, 255.0));
  vfWriteImage((out / "board.png").string(), scene);
  std::printf(
      "8. Flexible pattern: a board of %zu sub-models in %zu instances (trained in %s ms), warped "
      "by scale %s, %s deg, shift (%s, %s) and a bend of (%s, %s) px at the edges\n",
      board.subModels().size(), board.subModelIndices().size(),
      vfDbl(trainTimer.sec() * 1000, 1).c_str(), vfDbl(truth.scale, 3).c_str(),
      vfDbl(truth.degrees, 2).c_str(), vfDbl(truth.shift.x(), 2).c_str(),
      vfDbl(truth.shift.y(), 2).c_str(), vfDbl(truth.bendX, 2).c_str(),
      vfDbl(truth.bendY, 2).c_str());

  const vx2XformLinear start = startPose();
  bool allGood = true;
  const struct {
    D::RunStrategy strategy;
    const char* name;
    const char* file;
  } strategies[] = {{D::eIndependentSubModels, "independent", "pattern_independent.png"},
                    {D::eLocallyFixturedSubModels, "locally fixtured", "pattern_fixtured.png"}};
  for (const auto& s : strategies) {
    const vxPliaAlignRunParams params = runParams(board, s.strategy, D::ePolynomialOrder2);
    vxPliaAlignResultSet results;
    vxTimer timer;
    timer.start();
    pattern.run(scene, start, {}, params, results);
    timer.stop();
    vxGraphicList overlay;
    board.draw(overlay, nominalPlacement(), vxPliaModelDefs::eDrawBoundingBox, yellowColor);
    if (results.numFound() == 0) {
      std::printf("   %-16s nothing found (%s ms)\n", s.name, vfDbl(timer.sec() * 1000, 1).c_str());
      allGood = false;
      vfWriteImage((out / s.file).string(), vfRenderGraphics(scene, overlay, 2));
      continue;
    }
    const vxPliaAlignResult& r = results.results()[0];
    const vxXform<2> atCentre = r.pose().linearXform(vxVector<2>(0.0, 0.0));
    const vxVector<2> centre = r.pose().mapPoint({0.0, 0.0});
    std::printf(
        "   %-16s score %s, board centre at (%s, %s) (true (%s, %s)), local angle %s deg, scale "
        "%s, fit RMS %s px, %s ms (result set %s ms)\n",
        s.name, vfDbl(r.score(), 3).c_str(), vfDbl(centre.x(), 2).c_str(),
        vfDbl(centre.y(), 2).c_str(), vfDbl(truth.map(truth.centre()).x(), 2).c_str(),
        vfDbl(truth.map(truth.centre()).y(), 2).c_str(),
        vfDbl(vxDegree(atCentre.matrix().rotation()).toDouble(), 3).c_str(),
        vfDbl(atCentre.matrix().scale(), 4).c_str(), vfDbl(r.fitRms(), 3).c_str(),
        vfDbl(timer.sec() * 1000, 1).c_str(), vfDbl(results.time() * 1000, 1).c_str());
    for (std::size_t j = 0; j < r.subModelResults().size(); ++j) {
      const long k = r.positionIndices()[j];
      const vxPliaSubModelResult& sub = *r.subModelResults()[j];
      const vxPliaSubModel& model = vxPliaArrangementHelper::instanceSubModel(board, k);
      const vxVector<2> c = instanceCentre(board, static_cast<std::size_t>(k));
      const double error = r.pose().mapPoint(toOriginFrame(c)).distance(truth.map(c));
      const auto residual = r.fitResiduals().find(k);
      std::printf("     instance %ld %-16s score %s, fit residual %s px, centre error %s px\n", k,
                  model.name().c_str(), vfDbl(sub.score(), 3).c_str(),
                  residual == r.fitResiduals().end() ? "  -  " : vfDbl(residual->second, 3).c_str(),
                  vfDbl(error, 3).c_str());
      allGood = allGood && error < 0.5;
      const bool blank = model.modelType() == vxPliaModelDefs::eBlank;
      model.draw(overlay, sub.pose(),
                 model.modelType() == vxPliaModelDefs::eSynthetic
                     ? vxPliaModelDefs::eDrawWireframes | vxPliaModelDefs::eDrawLabel
                     : vxPliaModelDefs::eDrawBoundingBox | vxPliaModelDefs::eDrawLabel,
                 blank ? orangeColor : greenColor);
      if (blank) overlay.add(vxGraphicCross(sub.pose().mapPoint({0.0, 0.0}), 10.0, orangeColor));
      overlay.add(vxGraphicCross(truth.map(c), 5.0, redColor));
    }
    allGood = allGood && r.subModelResults().size() == board.subModelIndices().size();
    // The fitted distortion: lines of the nominal board through the result's pose.
    constexpr int kSteps = 64;
    for (double g = 0.0; g <= kBoardHeight; g += 40.0) {
      std::vector<vxVector<2>> line;
      for (int t = 0; t <= kSteps; ++t)
        line.push_back(r.pose().mapPoint(toOriginFrame({kBoardWidth * t / kSteps, g})));
      overlay.add(vxGraphicPolyline(line, false, cyanColor));
    }
    for (double g = 0.0; g <= kBoardWidth; g += 40.0) {
      std::vector<vxVector<2>> line;
      for (int t = 0; t <= kSteps; ++t)
        line.push_back(r.pose().mapPoint(toOriginFrame({g, kBoardHeight * t / kSteps})));
      overlay.add(vxGraphicPolyline(line, false, cyanColor));
    }
    vfWriteImage((out / s.file).string(), vfRenderGraphics(scene, overlay, 2));

    // The same run recorded into the report: inputs, summary, final fit, searches, assignments,
    // and every sub-model search of the independent run.
    vxDiagRecord& rec = diag.newDiagRecord();
    rec.recordAnnotation(std::string("Board found, ") + s.name);
    rec.image(scene);
    rec.graphics(overlay, vxGraphicList::eImageFrame, "Found sub-models and fitted distortion");
    rec.text(r.toDebugString(), "Result");
    vxPliaAlignResultSet recorded;
    pattern.run(scene, start, {}, params, recorded, &diag,
                vxDiagObject::eInputs | vxDiagObject::eOutputs | kVxPliaRecordSubModelRuns);
  }
  return allGood;
}

}  // namespace

int main(int argc, char** argv) try {
  const std::filesystem::path out = argc > 1 ? argv[1] : "plia_demo_output";
  std::filesystem::create_directories(out);
  const long w = 320, h = 240;

  std::printf("1. Synthetic part: %ldx%ld, %zu fiducials\n", w, h, kFiducials.size());
  vxPelBuffer<unsigned char> scene = drawScene(w, h);
  const std::string scenePath = (out / "scene.png").string();
  vfWriteImage(scenePath, scene);
  vxPelBuffer<unsigned char> reread = vfReadImage(scenePath);
  std::printf("   wrote and re-read %s: %s\n", scenePath.c_str(),
              vfPelEqual(scene, reread) ? "identical pixels" : "PIXELS DIFFER");

  const vx2XformLinear truth(
      vxMatrix<2>(1.08, 0.95, vxRadian(vxDegree(3.0)), vxRadian(vxDegree(14.0))),
      vxVector<2>(38.5, -12.25));
  std::printf("2. Known transform: %s\n", describe(truth).c_str());
  vxPelBuffer<unsigned char> warped = warp(reread, truth, w, h);
  vfWriteImage((out / "warped.png").string(), warped);

  std::vector<vxVector<2>> found;
  for (const vxVector<2>& f : kFiducials)
    found.push_back(measureFiducial(warped, truth.mapPoint(f)));
  vxLSGeneralFitter fitter;
  fitter.update(kFiducials, found, {});
  double residual = 0.0;
  const vx2XformLinear fitted(fitter.fit(6, residual, 1e10));
  double worst = 0.0;
  for (const vxVector<2>& f : kFiducials)
    worst = std::max(worst, fitted.mapPoint(f).distance(truth.mapPoint(f)));
  std::printf("3. Fitted from %zu measured fiducials: %s\n", found.size(),
              describe(fitted).c_str());
  std::printf("   RMS residual %s px; worst fiducial placement error vs truth %s px\n",
              vfDbl(residual, 4).c_str(), vfDbl(worst, 4).c_str());

  // Archive the fitted transform (shared by two handles), the warped image and an exception.
  std::stringstream stream;
  vxPtrHandle_const<vx2XformBase> pose(fitted.clone());
  vxPtrHandle_const<vx2XformBase> samePose = pose;
  vxPliaModelDefs::BadParams error("Demo error");
  {
    vxArchive ar(stream, vxArchive::eStore);
    vxPersistent::serializePointer(ar, pose);
    vxPersistent::serializePointer(ar, samePose);
    ar || warped;
    vxPersistent* e = &error;
    vxPersistent::serializePointer(ar, e);
  }
  const std::size_t archiveBytes = stream.str().size();
  vxPtrHandle_const<vx2XformBase> pose2, samePose2;
  vxPelBuffer<unsigned char> warped2;
  vxPersistent* error2 = nullptr;
  {
    vxArchive ar(stream, vxArchive::eLoad);
    vxPersistent::serializePointer(ar, pose2);
    vxPersistent::serializePointer(ar, samePose2);
    ar || warped2;
    vxPersistent::serializePointer(ar, error2);
  }
  const bool poseEqual = pose2->linearXform({0, 0}) == fitted && pose2 == samePose2;
  auto* reloadedError = dynamic_cast<vxPliaModelDefs::BadParams*>(error2);
  std::printf("4. Archived %zu bytes and reloaded: transform %s, image %s, exception %s\n",
              archiveBytes, poseEqual ? "equal (and still shared)" : "DIFFERENT",
              vfPelEqual(warped, warped2) ? "equal" : "DIFFERENT",
              reloadedError
                  ? ("vxPliaModelDefs::BadParams #" + std::to_string(reloadedError->errorNumber()) +
                     " \"" + reloadedError->message() + "\"")
                        .c_str()
                  : "WRONG CLASS");
  delete error2;

  // Result picture: where the true transform puts the part outline (yellow), the outline and
  // frame under the fitted transform (green), and each measured fiducial (red).
  vxGraphicList graphics;
  graphics.add(vxGraphicRect(kPlate.map(truth), yellowColor));
  graphics.add(vxGraphicRect(kPlate.map(fitted), greenColor));
  graphics.add(vxGraphicAxes(vxXform<2>(fitted.matrix(), fitted.mapPoint(kPlate.center())), 30.0,
                             "Fitted part frame", greenColor));
  for (const vxVector<2>& p : found) graphics.add(vxGraphicCross(p, 8.0, redColor));
  vfWriteImage((out / "result.png").string(), vfRenderGraphics(warped, graphics, 2));

  // The same steps as a diagnostics report.
  vxDiagObject diag;
  vxDiagRecord& sceneRec = diag.newDiagRecord();
  sceneRec.recordAnnotation("Synthetic part");
  sceneRec.image(scene);
  vxGraphicList model;
  model.add(vxGraphicRect(kPlate, cyanColor));
  for (const vxVector<2>& f : kFiducials) model.add(vxGraphicCross(f, 6.0, blueColor));
  sceneRec.graphics(model, vxGraphicList::eImageFrame, "Plate and fiducials");
  diag.level(1);
  vxDiagRecord& fitRec = diag.newDiagRecord();
  fitRec.recordAnnotation("Warped and fitted");
  fitRec.image(warped);
  fitRec.graphics(graphics, vxGraphicList::eImageFrame, "Fitted outline and measured fiducials");
  fitRec.text("Known:  " + describe(truth) + "\nFitted: " + describe(fitted) + "\nRMS residual " +
                  vfDbl(residual, 4) + " px",
              "Transforms");

  // The geometric engine's model of the part, recorded into the same report.
  vxRdglAlignPattern part;
  part.train(scene, vxRdglAlignPattern::eCoarseAndFine, &diag, vxDiagObject::eOutputs);
  const vxRdglPatternInfo info = part.getInfo();
  vxRdglAlignPattern fiducial;
  fiducial.train({vx2Wireframe::circle(vxCircle(kFiducials[0], kFiducialRadius))}, vxXform<2>(),
                 vxRdglAlignPattern::eCoarse, nullptr, 0);
  const vxRdglPatternInfo round = fiducial.getInfo();
  std::printf(
      "5. Geometric model: %ld levels, grains %s to %s, %ld sub-pixel edge points at the "
      "finest; symmetry flags %lu (a lone fiducial: %lu, centre (%s, %s))\n",
      info.numLevels, vfDbl(info.fineGrain, 0).c_str(), vfDbl(info.coarseGrain, 0).c_str(),
      info.numFinePoints, info.flags, round.flags, vfDbl(round.symmetryCenterX, 3).c_str(),
      vfDbl(round.symmetryCenterY, 3).c_str());
  vxGraphicList edges;
  for (const vx_RdglLevel* level : {&part.levels().back(), &part.levels().front()}) {
    const vxColor& colour = level == &part.levels().front() ? greenColor : yellowColor;
    for (std::size_t i = 0; i < level->size(); ++i)
      edges.add(vxGraphicCross(part.origin() + vxVector<2>(level->x[i], level->y[i]),
                               0.3 * level->grain, colour));
  }
  vfWriteImage((out / "model.png").string(), vfRenderGraphics(scene, edges, 3));

  // An arrangement of three kinds of sub-model, drawn over the scene.
  vxPelBuffer<unsigned char> fiducialImage = scene;
  fiducialImage.window(vxPelRect(48, 38, 25, 25), false);
  const vxPliaSubModel imageSub(fiducialImage, "Fiducial");
  const vxPliaSubModel shapeSub(
      {vx2Wireframe::rect(vxRect(0, 0, 190, 145)), vx2Wireframe::circle(vxCircle({90, 65}, 7))},
      {-1.0, 1.0}, vx2XformLinear(), "Plate");
  const vxPliaSubModel blankSub("Anchor");
  auto at = [](double x, double y) {
    return vxPtrHandle_const<vx2XformBase>(new vx2XformLinear(vxMatrix<2>(), {x, y}));
  };
  vxPliaArrangement arrangement({imageSub, shapeSub, blankSub}, {0, 0, 1, 2},
                                {at(0, 0), at(152, 110), at(40, 30), at(250, 200)});
  vxGraphicList arrangementGraphics;
  arrangement.draw(arrangementGraphics, vx2XformLinear(), vxPliaModelDefs::eDrawAll, yellowColor);
  vfWriteImage((out / "arrangement.png").string(), vfRenderGraphics(scene, arrangementGraphics, 2));
  std::stringstream arrangementArchive;
  {
    vxArchive ar(arrangementArchive, vxArchive::eStore);
    ar || arrangement;
  }
  vxPliaArrangement reloaded({blankSub});
  {
    vxArchive ar(arrangementArchive, vxArchive::eLoad);
    ar || reloaded;
  }
  const vxRect box = arrangement.encloseRect();
  std::printf(
      "6. Arrangement of %zu sub-models (image, synthetic, blank; symmetry %lu, %lu, %lu) in "
      "%zu instances, enclosing (%s, %s) size %s x %s; archived %zu bytes, reloaded %s\n",
      arrangement.subModels().size(), imageSub.symmetry(), shapeSub.symmetry(), blankSub.symmetry(),
      arrangement.subModelIndices().size(), vfDbl(box.ul().x(), 1).c_str(),
      vfDbl(box.ul().y(), 1).c_str(), vfDbl(box.width(), 1).c_str(), vfDbl(box.height(), 1).c_str(),
      arrangementArchive.str().size(), reloaded == arrangement ? "equal" : "DIFFERENT");

  // An interpolated transform map: three key transforms blended by inverse distance, warping a
  // grid (grey: the grid, green: the grid through the map, red: the key points).
  std::vector<vxPtrHandle_const<vx2XformBase>> keys = {
      at(0, 0),
      vxPtrHandle_const<vx2XformBase>(new vx2XformLinear(
          vxMatrix<2>(1.0, 1.0, vxRadian(0.0), vxRadian(vxDegree(12.0))), {30, -60})),
      vxPtrHandle_const<vx2XformBase>(
          new vx2XformLinear(vxMatrix<2>(0.85, 1.1, vxRadian(0.0), vxRadian(0.0)), {20, 25}))};
  const std::vector<vxVector<2>> keyPoints = {{50, 50}, {270, 60}, {170, 200}};
  const vx2XformInterpMap map(keys, keyPoints);
  vxGraphicList grid;
  for (int k = 0; k <= 8; ++k) {
    std::vector<vxVector<2>> across, down, mappedAcross, mappedDown;
    for (int t = 0; t <= 64; ++t) {
      across.emplace_back(20 + 280.0 * t / 64, 20 + 25.0 * k);
      down.emplace_back(20 + 35.0 * k, 20 + 200.0 * t / 64);
      mappedAcross.push_back(map.mapPoint(across.back()));
      mappedDown.push_back(map.mapPoint(down.back()));
    }
    grid.add(vxGraphicPolyline(across, false, vxColor(110, 110, 110)));
    grid.add(vxGraphicPolyline(down, false, vxColor(110, 110, 110)));
    grid.add(vxGraphicPolyline(mappedAcross, false, greenColor));
    grid.add(vxGraphicPolyline(mappedDown, false, greenColor));
  }
  for (const vxVector<2>& k : keyPoints) grid.add(vxGraphicCross(k, 6, redColor));
  vxPelBuffer<unsigned char> canvas(w, h);
  vfPelSet_U8(canvas, 20);
  vfWriteImage((out / "interpmap.png").string(), vfRenderGraphics(canvas, grid, 2));
  vxDiagRecord& modelsRec = diag.newDiagRecord();
  modelsRec.recordAnnotation("Arrangement and interpolated map");
  modelsRec.image(scene);
  modelsRec.graphics(arrangementGraphics, vxGraphicList::eImageFrame, "Arrangement");
  modelsRec.image(canvas);
  modelsRec.graphics(grid, vxGraphicList::eImageFrame, "Grid through the interpolated map");

  // The sub-model tool: one sub-model found near a start pose, with each engine.
  vxPelBuffer<unsigned char> plateImage = scene;
  plateImage.window(vxPelRect(30, 20, 211, 166), false);
  // The plate covers whole pixels from its first to its last column and row: its edges lie half
  // a pixel outside those pixel centres.
  std::vector<vx2Wireframe> plateShapes = {vx2Wireframe::rect(
      vxRect(kPlate.ul() - vxVector<2>(0.5, 0.5), kPlate.size() + vxVector<2>(1.0, 1.0)))};
  std::vector<double> plateWeights = {-1.0};  // dark plate: the rect runs with normals inwards
  for (const vxVector<2>& f : kFiducials) {
    plateShapes.push_back(vx2Wireframe::circle(vxCircle(f, kFiducialRadius)));
    plateWeights.push_back(1.0);  // bright fiducials
  }
  const vxPliaSubModel plateSub(plateImage, "Plate image");
  const vxPliaSubModel plateShapesSub(plateShapes, plateWeights, vx2XformLinear(), "Plate shapes");
  const vx2XformLinear toolTruth(vxMatrix<2>(1.06, 1.0, vxRadian(0.0), vxRadian(vxDegree(-17.5))),
                                 vxVector<2>(-12.3, 58.6));
  vxPelBuffer<unsigned char> toolScene = warp(scene, toolTruth, w, h);
  std::mt19937 rng(4);
  std::normal_distribution<double> noise(0.0, 5.0);
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x)
      toolScene.pixel(x, y) =
          static_cast<unsigned char>(std::clamp(toolScene.pixel(x, y) + noise(rng), 0.0, 255.0));
  // The start pose: placed roughly, unturned; the search covers ±30° and ±10% scale.
  const vx2XformLinear startPose(vxMatrix<2>(), vxVector<2>(-5.0, 50.0));
  using D = vxPliaSubModelParamsDefs;
  vxPliaSubModelCorTrainParams corTrain;
  corTrain.accuracies(vxPliaSubModelCorDefs::eFineAlign);
  corTrain.coarseGrainLimit(8.0);  // a large template: search it coarsely first
  corTrain.zoneAllowed(D::eAngle | D::eUniformScale);
  corTrain.zoneMaxRangeStandard(D::eAngle, 30.0);
  corTrain.zoneMaxRangeStandard(D::eUniformScale, 0.1);
  vxPliaSubModelCorRunParams corRun;
  vxPliaSubModelRdglTrainParams rdglTrain;
  rdglTrain.algorithms(2);
  vxPliaSubModelRdglRunParams rdglRun;
  rdglRun.algorithm(vxPliaSubModelRdglDefs::eRidgel);
  for (vxPliaSubModelRunParams* run : {static_cast<vxPliaSubModelRunParams*>(&corRun),
                                       static_cast<vxPliaSubModelRunParams*>(&rdglRun)})
    run->acceptThreshold(0.5);
  corRun.xyUncertainty(30.0, 30.0);
  corRun.zoneEnable(D::eAngle | D::eUniformScale);
  corRun.zoneRelStandard(D::eAngle, -30.0, 30.0);
  corRun.zoneRelStandard(D::eUniformScale, -0.1, 0.1);
  rdglRun.xyUncertainty(30.0, 30.0);
  rdglRun.zoneEnable(D::eAngle | D::eUniformScale);
  rdglRun.zoneRelStandard(D::eAngle, -30.0, 30.0);
  rdglRun.zoneRelStandard(D::eUniformScale, -0.1, 0.1);

  struct ToolCase {
    const char* name;
    const vxPliaSubModel& model;
    const vxPliaSubModelTrainParams& train;
    const vxPliaSubModelRunParams& run;
    vxColor colour;
  } toolCases[] = {{"correlation, image model", plateSub, corTrain, corRun, cyanColor},
                   {"geometric, image model", plateSub, rdglTrain, rdglRun, greenColor},
                   {"geometric, wireframe model", plateShapesSub, rdglTrain, rdglRun, orangeColor}};
  std::printf(
      "7. Sub-model tool, truth: angle -17.500 deg, scale 1.06000, plate corner at (%s, %s)\n",
      vfDbl(toolTruth.mapPoint(kPlate.ul()).x(), 3).c_str(),
      vfDbl(toolTruth.mapPoint(kPlate.ul()).y(), 3).c_str());
  vxGraphicList toolGraphics;
  diag.level(0);
  for (const ToolCase& c : toolCases) {
    vx_SubModelTool tool;
    tool.train(c.model, c.train, nullptr, 0);
    vx_SubModelResultSet found;
    vxTimer timer;
    timer.start();
    tool.run(toolScene, startPose, c.run, {}, found, nullptr, 0);
    timer.stop();
    vx_SubModelResultSet recorded;  // the same run, recorded into the report
    tool.run(toolScene, startPose, c.run, {}, recorded, &diag, vxDiagObject::eOutputs);
    if (found.numFound() == 0) {
      std::printf("   %-28s nothing found\n", c.name);
      continue;
    }
    const auto best = found.results()[0];
    const vxVector<2> corner = best->pose().mapPoint(kPlate.ul());
    std::printf("   %-28s score %s, angle %s deg, scale %s, corner (%s, %s), error %s px, %s ms\n",
                c.name, vfDbl(best->score(), 3).c_str(), vfDbl(best->angle().toDouble(), 3).c_str(),
                vfDbl(best->xScale(), 5).c_str(), vfDbl(corner.x(), 3).c_str(),
                vfDbl(corner.y(), 3).c_str(),
                vfDbl(corner.distance(toolTruth.mapPoint(kPlate.ul())), 3).c_str(),
                vfDbl(timer.sec() * 1000, 1).c_str());
    c.model.draw(toolGraphics, best->pose(), vxPliaModelDefs::eDrawBoundingBox, c.colour);
  }
  vfWriteImage((out / "tool.png").string(), vfRenderGraphics(toolScene, toolGraphics, 2));

  const bool patternFound = showPattern(out, diag);

  vfWriteDiagReport(diag, (out / "report").string());
  std::printf(
      "Pictures: %s/{scene,warped,result,model,arrangement,interpmap,tool,board,"
      "pattern_independent,pattern_fixtured}.png; report: "
      "%s/report/report.html\n",
      out.string().c_str(), out.string().c_str());
  return poseEqual && worst < 0.1 && patternFound ? 0 : 1;
} catch (const vxException& e) {
  std::fprintf(stderr, "plia_demo failed: %s\n", e.message().c_str());
  return 1;
}
