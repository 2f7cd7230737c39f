// The match's templates as the panel and match-flow tests use them: a desktop platform, the
// commander and match templates, a bare "Hero/Hero0" (tagged only) and the commander's links.
#pragma once
#include "content/content.h"
#include "content/match.h"
#include "platform/prefs.h"
#include "platform/system.h"
#include "platform/world.h"

namespace testsupport {

inline void register_match_content(plat::Templates& templates) {
  plat::Prefs::Instance().DeleteAll();
  plat::System::override_platform(plat::System::Platform::desktop);
  RegisterCommanderTemplates(templates, Player_Values{});
  RegisterMatchTemplates(templates);
  templates.Register("Hero/Hero0", [](plat::Entity& root) { root.tag = "Hero"; });
  WireCommanderLinks();
}

}  // namespace testsupport
