// An outside program built against the installed package: it includes only plialign.h, builds
// an image and transforms, archives and reloads an exception, and catches a module error by its
// number.
#include <plialign.h>

#include <cstdio>
#include <sstream>

int main() {
  vxPelBuffer<unsigned char> image(64, 48);
  vfPelSet_U8(image, 90);
  const vx2XformLinear pose(vxMatrix<2>(2.0, 1.0, vxRadian(0.0), vxRadian(vxDegree(30.0))),
                            vxVector<2>(5.0, 7.0));
  vxPtrHandle<vx2XformBase> back = pose.composeBase(*pose.inverseBase());
  const vxVector<2> p = back->mapPoint(vxVector<2>(3.0, 4.0));
  if (p.distance(vxVector<2>(3.0, 4.0)) > 1e-9 || image.pixel(10, 10) != 90) return 1;

  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    vxPersistent* e = new vxPliaModelDefs::BadParams("from an archive");
    vxPersistent::serializePointer(ar, e);
    delete e;
  }
  vxArchive ar(s, vxArchive::eLoad);
  vxPersistent* read = nullptr;
  vxPersistent::serializePointer(ar, read);
  try {
    dynamic_cast<vxException&>(*read).suicideAndRethrow();
  } catch (const vxException& e) {
    if (e.errorNumber() == vxPliaModelDefs::BadParams().errorNumber()) {
      std::printf("caught %ld: %s\n", e.errorNumber(), e.message().c_str());
      return 0;
    }
  }
  return 1;
}
