// What a trained correlation model keeps: its training inputs (for equality and for runs that
// need the template re-prepared) and the prepared template.
#ifndef PLIA_COR_CORTRAINED_H
#define PLIA_COR_CORTRAINED_H

#include "cor/cortemplate.h"
#include "cor/vxpatcor.h"

struct vx_CorTrained {
  vxPelBuffer<unsigned char> image;  // deep copy of the training window
  vxPelBuffer<unsigned char> mask;   // deep copy, or unbound
  vxXform<2> clientFromImage;        // the training image's, linearised at its window's centre
  vx_CorGridPlan gridPlan;
  vx_CorTemplateModel model;
};

#endif  // PLIA_COR_CORTRAINED_H
