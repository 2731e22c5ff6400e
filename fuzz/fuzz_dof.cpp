// The DOF table of the parameter classes and the geometric engine's DOF list. The first input
// byte picks which (kinds.h). A loaded list gives the pose at the low end of every range.
#include <vector>

#include "fuzz_common.h"
#include "kinds.h"
#include "plialign.h"
#include "rdgl/vxbrisel.h"

namespace {

using namespace plia_fuzz;

struct TableIo {
  void operator()(vxArchive& ar, vx_DofData& table) const { table.archive(ar, 0); }
};

void poseAtLow(const vxBriselDOFList& list) {
  std::vector<double> values;
  for (std::size_t i = 0; i < list.size(); ++i) values.push_back(list[i]->range().first);
  vfBriselPose(list, values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input in(data, size);
  switch (in.kind % kDofKinds) {
    case kDofTable:
      roundTrip(
          in.archive, vx_DofData(), TableIo(),
          [](const vx_DofData& a, const vx_DofData& b) { return a == b; },
          [](const vx_DofData& t) { t.getEnableFlags(); });
      break;
    case kDofList:
      roundTrip(
          in.archive, vxBriselDOFList(), ValueIo(),
          [](const vxBriselDOFList& a, const vxBriselDOFList& b) { return a.equal(b); }, poseAtLow);
      break;
  }
  return 0;
}
