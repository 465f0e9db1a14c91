/*
 * Runs Fontconfig's initialisation on its own thread, which the destructor joins.
 */
#include "shell/font_warmup.h"

#include <fontconfig/fontconfig.h>

namespace shell {

FontWarmup::FontWarmup() : thread_([] { FcInit(); }) {}

FontWarmup::~FontWarmup() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace shell
