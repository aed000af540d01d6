#include "record/record.h"

#include <cmath>

namespace qb {

int slotOf(float value) {
  // nearbyint rounds in the current mode, which is to nearest, ties to even.
  return static_cast<int>(std::nearbyint(value));
}

}  // namespace qb
