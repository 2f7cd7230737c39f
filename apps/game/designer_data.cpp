#include "apps/game/designer_data.h"

#include "ads/build_settings.h"
#include "content/content.h"
#include "model/match_context.h"
#include "platform/ads/house_ads.h"
#include "platform/assets.h"
#include "platform/log.h"

#include <algorithm>
#include <dirent.h>
#include <vector>

namespace game {
namespace {

// The PNG files of a folder of the designer data, by name.
std::vector<std::string> pictures_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(plat::asset_path(folder).c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) names.push_back(folder + "/" + name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every sprite is drawn by some template or panel: one the window cannot read shows as nothing.
void check_sprites(std::vector<std::string>& errors) {
  const std::vector<std::string> sprites = pictures_in("sprites");
  if (sprites.empty()) errors.push_back("sprites/: holds no PNG picture");
  for (const std::string& s : sprites)
    if (const std::string why = plat::picture_problem(s); !why.empty()) errors.push_back(s + ": " + why);
}

void check_build_settings(std::vector<std::string>& errors) {
  std::string why;
  const std::optional<std::string> text = plat::read_asset_text(kBuildSettingsFile, &why);
  if (!text) {
    errors.push_back(std::string(kBuildSettingsFile) + ": cannot be read: " + why);
    return;
  }
  Build_Settings::Parse(*text, &errors);
}

// A house ad whose picture cannot be drawn is never offered (HouseAds asks the same question).
void name_unusable_ad_pictures() {
  using plat::Ads::Type;
  for (const Type t : {Type::banner, Type::interstitial, Type::rewarded_video}) {
    const char* picture = plat::Ads::HouseAds::picture(t);
    if (const std::string why = plat::picture_problem(picture); !why.empty())
      plat::log_info(std::string(picture) + ": " + why + "; the house " + plat::Ads::type_name(t) + " ad stays off");
  }
}

}  // namespace

bool LoadDesignerData(plat::World& world, std::string& problem) {
  problem = Match_Context::Of(world).CheckCatalogue();  // logged there, naming the file, the entry and the field
  std::vector<std::string> errors;
  check_sprites(errors);
  check_build_settings(errors);
  // The templates and scenes are registered in any case, so that every problem is told at once.
  for (std::string& e : RegisterContent()) errors.push_back(std::move(e));
  for (const std::string& e : errors) plat::log_error(e);
  name_unusable_ad_pictures();
  if (problem.empty() && !errors.empty()) problem = errors.front();
  return problem.empty();
}

}  // namespace game
