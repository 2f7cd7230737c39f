// The match's templates as the panel and match-flow tests use them: a desktop platform, the
// commander, hero and match templates, and the commander's links.
#pragma once
#include "content/content.h"
#include "content/heroes.h"
#include "content/match.h"
#include "platform/system.h"
#include "platform/world.h"

namespace testsupport {

inline void register_match_content(plat::Templates& templates) {
  plat::System::override_platform(plat::System::Platform::desktop);
  RegisterCommanderTemplates(templates, Player_Values{});
  RegisterMatchTemplates(templates);
  RegisterHeroTemplates(templates);
  WireCommanderLinks(templates);
}

}  // namespace testsupport
