/*
 * Builds the updater plugin by passing the result of fw::test_build() to UpdaterPlugin::create.
 */
#include "framework/updater/attach.h"

#include "framework/test_build.h"
#include "framework/updater/updater_plugin.h"

namespace nimra::updater {

std::unique_ptr<fw::Plugin> make_updater() {
  return UpdaterPlugin::create(fw::test_build());
}

}  // namespace nimra::updater
