/*
 * Reads a plugin's plain table from JSON and checks it before code is generated from it. Reader
 * parses the document, then turns the "entries" list and each of the "tables" into strings, taken
 * from the JSON itself or from files named relative to the table's folder. The files read are
 * collected in inputs along the way. A failed check ends the read with a std::runtime_error that
 * names the table file, so a caller gets a whole table or none.
 */
#include "plugins/frame/scrambler/table_source.h"

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace valdrin::scrambler {
namespace {

using Json = nlohmann::json;

class Reader {
 public:
  // folder_ is taken from the member file_, since the parameter has been moved from; this needs
  // file_ to be declared first.
  explicit Reader(std::filesystem::path file) : file_(std::move(file)), folder_(file_.parent_path()) {}

  PlainTable read() {
    const Json document = parse(slurp(file_));
    if (!document.is_object()) fail("the table is not a JSON object");
    PlainTable table;
    table.inputs.push_back(file_);
    for (const auto& [key, value] : document.items()) {
      // A misspelt key stops the run instead of quietly leaving its entries out.
      if (key != "entries" && key != "tables") fail("unknown key \"" + key + "\"");
    }
    // Both keys are optional, so {} reads as an empty table.
    if (document.contains("entries")) table.entries = entryList(document.at("entries"), "entries", table);
    if (document.contains("tables")) {
      const auto& tables = document.at("tables");
      if (!tables.is_array()) fail("\"tables\" is not a list");
      std::set<std::string> names;
      for (const auto& indexed : tables) {
        if (!indexed.is_object() || !indexed.contains("name") || !indexed.at("name").is_string() ||
            !indexed.contains("entries")) {
          fail("an indexed table needs a \"name\" and \"entries\"");
        }
        IndexedTable made{indexed.at("name").get<std::string>(), {}};
        if (!isIdentifier(made.name)) fail("table name \"" + made.name + "\" is not an identifier");
        if (!names.insert(made.name).second) fail("table name \"" + made.name + "\" is used twice");
        made.entries = entryList(indexed.at("entries"), made.name, table);
        if (made.entries.empty()) fail("indexed table \"" + made.name + "\" has no entries");
        table.tables.push_back(std::move(made));
      }
    }
    return table;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error(file_.string() + ": " + why);
  }

  std::string slurp(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  Json parse(const std::string& text) const {
    try {
      return Json::parse(text);
    } catch (const Json::exception& error) {  // a syntax fault, or a number no double holds
      // Turned into fail()'s std::runtime_error, which the JSON library's exceptions are not
      // derived from.
      fail(std::string("not JSON: ") + error.what());
    }
  }

  std::vector<std::string> entryList(const Json& list, const std::string& where, PlainTable& table) const {
    if (!list.is_array()) fail("\"" + where + "\" is not a list");
    std::vector<std::string> entries;
    // entries.size() before the push is the index of the new entry, for the message.
    for (const auto& entry : list) entries.push_back(checked(entryText(entry, table), where, entries.size()));
    return entries;
  }

  std::string entryText(const Json& entry, PlainTable& table) const {
    if (entry.is_string()) return entry.get<std::string>();
    if (!entry.is_object()) fail("an entry is neither a text nor an object");
    const bool hasText = entry.contains("text") && entry.at("text").is_string();
    const bool hasFile = entry.contains("file") && entry.at("file").is_string();
    // Equal flags mean both or neither. A member of the wrong type counts as absent, so {"text":
    // 5, "file": "a.yar"} is read from the file.
    if (hasText == hasFile) fail("an entry needs exactly one of \"text\" and \"file\"");
    if (hasText) return entry.at("text").get<std::string>();
    const std::filesystem::path relative = entry.at("file").get<std::string>();
    if (relative.is_absolute() || relative.empty()) fail("entry file \"" + relative.string() + "\" is not relative");
    for (const auto& part : relative) {
      // Compared part by part: a/../b is refused although it stays inside, while a..b is an
      // ordinary name.
      if (part == "..") fail("entry file \"" + relative.string() + "\" leaves the table's folder");
    }
    const auto path = folder_ / relative;
    table.inputs.push_back(path);
    return slurp(path);
  }

  std::string checked(std::string text, const std::string& where, std::size_t index) const {
    const std::string at = where + "[" + std::to_string(index) + "]";
    // The getters hand entries out as C strings, which would end at the first zero byte.
    if (text.find('\0') != std::string::npos) fail(at + " holds a zero byte");
    if (!isUtf8(text)) fail(at + " is not valid UTF-8");
    return text;
  }

  static bool isIdentifier(const std::string& name) {
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    for (const char c : name) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
    return true;
  }

  // Plugins turn entries into std::string texts taken as UTF-8.
  static bool isUtf8(const std::string& text) {
    // A strict dump throws a type_error on invalid UTF-8, so it serves as the check and its output
    // is dropped.
    try {
      (void)Json(text).dump(-1, ' ', false, Json::error_handler_t::strict);
      return true;
    } catch (const Json::type_error&) {
      return false;
    }
  }

  std::filesystem::path file_;
  std::filesystem::path folder_;
};

}  // namespace

PlainTable readPlainTable(const std::filesystem::path& file) { return Reader(file).read(); }

}  // namespace valdrin::scrambler
