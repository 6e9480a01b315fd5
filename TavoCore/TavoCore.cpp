#include "TavoCore.hpp"

namespace TavoCore {

int contractVersion() { return 30; }

}  // namespace TavoCore
