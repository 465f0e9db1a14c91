// Build-time generator of the embedded web UI: reads every file below one or more folders, and
// single files given with the key they take, and writes a C++ source file holding, per file, its
// path inside its folder with a leading "/" (or its given key) and its bytes compressed as one
// Brotli stream. The table is sorted by path, so the shell can look a path up by binary search.
//
//   asset_table [--function NAME] <output .cpp> <source>...
//
// A source is a folder, or "--file /key file" for one file stored under that key (the fonts,
// which come from installed packages under names of their own). Two sources that give the same key are an
// error. The table is returned by shell::NAME() (default: embedded_assets). Hidden files and
// folders (a name starting with ".") are left out. The output is rewritten only when its text
// changes, so an unchanged folder does not rebuild the shell.
//
// Each HTML page that loads module scripts gets, before its first one, a
// <link rel="modulepreload"> for every module of the table that those scripts import, directly
// or not (static imports only, found in the sources as they are): the engine then fetches the
// whole graph in one wave instead of one wave per level of imports.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;  // "/morvelin/fonts/x.woff2"
  std::string data;
  std::string compressed;
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool compress(const std::string& in, std::string& out) {
  out.resize(BrotliEncoderMaxCompressedSize(in.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

bool hidden(const fs::path& relative) {
  for (const auto& part : relative)
    if (!part.empty() && part.string().front() == '.') return true;
  return false;
}

// A path as a C++ string literal: only printable ASCII other than quote and backslash is kept
// as it stands.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

bool add(std::vector<Entry>& entries, std::map<std::string, std::string>& origins, std::string key,
         const fs::path& file) {
  auto [it, fresh] = origins.emplace(key, file.string());
  if (!fresh) {
    std::fprintf(stderr, "asset_table: %s comes from both %s and %s\n", key.c_str(), it->second.c_str(),
                 file.c_str());
    return false;
  }
  Entry e;
  e.key = std::move(key);
  if (!read_file(file, e.data)) {
    std::fprintf(stderr, "asset_table: cannot read %s\n", file.c_str());
    return false;
  }
  entries.push_back(std::move(e));
  return true;
}

bool add_folder(std::vector<Entry>& entries, std::map<std::string, std::string>& origins,
                const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::fprintf(stderr, "asset_table: not a folder: %s\n", root.c_str());
    return false;
  }
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    fs::path relative = fs::relative(it->path(), root);
    if (hidden(relative)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    if (!add(entries, origins, "/" + relative.generic_string(), it->path())) return false;
  }
  if (ec) {
    std::fprintf(stderr, "asset_table: cannot walk %s: %s\n", root.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

// The key that `reference` (a relative or absolute URL path, no scheme) names from the file
// `from` ("/a/b.js"), or nothing when it leaves the table's root or is not a plain path.
std::string resolve(const std::string& from, const std::string& reference) {
  if (reference.empty() || reference.find(':') != std::string::npos || reference.starts_with("//"))
    return {};
  fs::path joined = reference.starts_with("/") ? fs::path(reference)
                                               : fs::path(from).parent_path() / reference;
  std::string key = joined.lexically_normal().generic_string();
  if (!key.starts_with("/") || key.starts_with("/..")) return {};
  return key;
}

// The modules that `js` imports statically ("import … from", "export … from", bare "import").
std::vector<std::string> static_imports(const std::string& js) {
  static const std::regex pattern(
      R"re((?:^|[;\s])(?:import|export)\s*(?:[\w*{}\s,$]*?\sfrom\s*)?["']([^"'\n]+)["'])re");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(js.begin(), js.end(), pattern); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1].str());
  return found;
}

// Adds the module preloads to every page that has module scripts.
void preload_module_graphs(std::vector<Entry>& entries) {
  std::map<std::string, const std::string*> by_key;
  for (const Entry& e : entries) by_key[e.key] = &e.data;
  static const std::regex script(R"re(<script\b[^>]*>)re", std::regex::icase);
  static const std::regex module_type(R"re(\btype\s*=\s*["']?module\b)re", std::regex::icase);
  static const std::regex source(R"re(\bsrc\s*=\s*["']([^"']+)["'])re", std::regex::icase);
  for (Entry& page : entries) {
    if (!page.key.ends_with(".html")) continue;
    std::size_t insert_at = std::string::npos;
    std::vector<std::string> queue;
    std::set<std::string> seen;
    for (auto it = std::sregex_iterator(page.data.begin(), page.data.end(), script);
         it != std::sregex_iterator(); ++it) {
      const std::string tag = it->str();
      std::smatch src;
      if (!std::regex_search(tag, module_type) || !std::regex_search(tag, src, source)) continue;
      if (insert_at == std::string::npos) insert_at = static_cast<std::size_t>(it->position());
      const std::string key = resolve(page.key, src[1].str());
      if (!key.empty() && seen.insert(key).second) queue.push_back(key);
    }
    if (insert_at == std::string::npos) continue;
    const std::set<std::string> entry_points = seen;
    std::vector<std::string> preloads;
    for (std::size_t i = 0; i < queue.size(); ++i) {
      auto found = by_key.find(queue[i]);
      if (found == by_key.end()) continue;
      if (!entry_points.contains(queue[i])) preloads.push_back(queue[i]);
      for (const std::string& spec : static_imports(*found->second)) {
        const std::string key = resolve(queue[i], spec);
        if (!key.empty() && by_key.contains(key) && seen.insert(key).second) queue.push_back(key);
      }
    }
    std::string links;
    for (const std::string& key : preloads)
      links += "<link rel=\"modulepreload\" href=\"" + key + "\">\n  ";
    page.data.insert(insert_at, links);
  }
}

// A C++ identifier: letters, digits and underscores, not starting with a digit.
bool identifier(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string function = "embedded_assets";
  if (args.size() >= 2 && args[0] == "--function") {
    function = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 2 || !identifier(function)) {
    std::fprintf(
        stderr,
        "usage: asset_table [--function NAME] <output .cpp> (<folder> | --file /key <file>)...\n");
    return 2;
  }
  const fs::path output = args[0];

  std::vector<Entry> entries;
  std::map<std::string, std::string> origins;
  for (std::size_t i = 1; i < args.size(); ++i) {
    bool ok;
    if (args[i] == "--file") {
      if (i + 2 >= args.size() || !args[i + 1].starts_with("/")) {
        std::fprintf(stderr, "asset_table: --file takes a key starting with \"/\" and a file\n");
        return 2;
      }
      ok = add(entries, origins, args[i + 1], args[i + 2]);
      i += 2;
    } else {
      ok = add_folder(entries, origins, args[i]);
    }
    if (!ok) return 1;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  preload_module_graphs(entries);
  for (Entry& e : entries)
    if (!compress(e.data, e.compressed)) {
      std::fprintf(stderr, "asset_table: cannot compress %s\n", e.key.c_str());
      return 1;
    }

  std::ostringstream out;
  out << "// Generated by tools/asset_table. Do not edit.\n"
         "#include \"shell/assets.h\"\n\n"
         "namespace shell {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "// " << entries[i].key << "\n";
    out << "alignas(16) const unsigned char kData" << i << "[] = {";
    const std::string& c = entries[i].compressed;
    for (std::size_t j = 0; j < c.size(); ++j) {
      if (j % 20 == 0) out << "\n ";
      out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(c[j])) << ',';
    }
    out << "\n};\n\n";
  }
  out << "const Asset kAssets[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    out << "    {" << literal(entries[i].key) << ", kData" << i << ", " << entries[i].compressed.size()
        << ", " << entries[i].data.size() << "},\n";
  if (entries.empty()) out << "    {\"\", nullptr, 0, 0},\n";
  out << "};\n\n}  // namespace\n\n"
      << "std::span<const Asset> " << function << "() {\n"
      << "  return std::span<const Asset>(kAssets, " << entries.size() << ");\n"
      << "}\n\n}  // namespace shell\n";

  const std::string text = out.str();
  std::string previous;
  if (read_file(output, previous) && previous == text) return 0;
  std::error_code ec;
  fs::create_directories(output.parent_path(), ec);
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    std::fprintf(stderr, "asset_table: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
