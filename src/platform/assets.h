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

// Why a file under the asset folder is no picture the game can draw; empty when it is one. The
// pictures are PNG files, read whole chunk by chunk: the signature, IHDR first with a size of 1 to
// 16384 pixels a side, every chunk's CRC, image data, and IEND at the end (so a truncated or
// garbled file is found at start rather than drawn as nothing). The pixels are not decoded.
std::string picture_problem(std::string_view relative);

// Whole text of a file under the asset folder; on failure nullopt, with the reason in *error.
std::optional<std::string> read_asset_text(std::string_view relative, std::string* error = nullptr);

}  // namespace plat
