// The designer-data folder: catalogue, template values, sprites, fonts, relay rules.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Folder that holds the designer data; chosen once at start-up (--assets), else the source tree's assets/.
void set_asset_root(std::string dir);
const std::string& asset_root();

// Full path of a file under the asset folder.
std::string asset_path(std::string_view relative);

bool asset_exists(std::string_view relative);

// Whole text of a file under the asset folder; on failure nullopt, with the reason in *error.
std::optional<std::string> read_asset_text(std::string_view relative, std::string* error = nullptr);

}  // namespace plat
