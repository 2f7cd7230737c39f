// A small, valid set of designer data in a temporary asset folder: 26 hero kinds (even kinds swod,
// odd kinds gun), 13 colours, 26 hot keys, two building kinds, their templates and empty sprite files.
// Tests change one thing and look at what loading says about it.
#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

class AssetFixture {
 public:
  AssetFixture();   // creates the folder and writes the valid files
  ~AssetFixture();  // removes it and restores the previous asset root
  AssetFixture(const AssetFixture&) = delete;
  AssetFixture& operator=(const AssetFixture&) = delete;

  static nlohmann::json catalogue();       // GameSetting.json
  static nlohmann::json home_templates();  // templates/Home.json
  static nlohmann::json amm_templates();   // templates/Amm.json

  // Writes a file under the folder (creating subfolders), or removes it.
  void write(const std::string& relative, const std::string& text) const;
  void write_json(const std::string& relative, const nlohmann::json& doc) const { write(relative, doc.dump(2)); }
  void remove(const std::string& relative) const;

  // Makes this folder the asset root (the constructor does it too).
  void use() const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  testsupport::TempDir own_{"arena-model"};
  std::filesystem::path dir_ = own_.path();
  std::string previous_root_;
};
