// Trained sub-model tools. Reading one trains its engine again on the stored sub-model and
// parameters, so this target also drives both engines' training with what an archive can hold.
#include "fuzz_common.h"
#include "plialign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string archive(reinterpret_cast<const char*>(data), size);
  plia_fuzz::roundTrip(archive, vx_SubModelTool(), plia_fuzz::ValueIo(),
                       plia_fuzz::SameByEquality(), plia_fuzz::NoUse());
  return 0;
}
