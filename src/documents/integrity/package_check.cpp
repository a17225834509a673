/*
 * Gathers findings on an Office package without ever failing itself. The archive's opening result
 * is held until `open` looks at it; the other lookups dereference it, so they may run only after
 * `open` has given a name. Required and related parts both go through `checked_part`, which
 * resolves the name, obtains the text through `read_sound` and turns a failure into a finding of
 * the caller's severity. Texts that were just written bring a verdict along and are not parsed
 * again.
 */
#include "documents/integrity/package_check.h"

#include <algorithm>

#include "base/text.h"
#include "base/xml.h"
#include "documents/package/relationships.h"

namespace velmar_desktop::tools::integrity {
namespace {

using base::XmlEvent;

}  // namespace

PackageCheck::PackageCheck(Result<base::ZipReader> archive, std::string_view format,
                           std::span<const WrittenPart> written)
    : archive_(std::move(archive)), format_(format), written_(written) {}

std::optional<std::string> PackageCheck::open(std::string_view usual_main_part) {
  if (!archive_) {
    add(Severity::Critical, "UNREADABLE", "The package cannot be read: " + archive_.error());
    return std::nullopt;
  }
  // Only the finding matters here: a missing or malformed content types part is reported, and the
  // main part is still looked for.
  required_part(package::CONTENT_TYPES_PART);
  return package::main_part(*archive_, usual_main_part);
}

std::optional<std::string> PackageCheck::required_part(std::string_view name) {
  return checked_part(name, Severity::Critical);
}

void PackageCheck::check_related(std::string_view part,
                                 std::initializer_list<std::string_view> kinds) {
  for (const auto& related : package::read_relationships(*archive_, part)) {
    if (!related.external && base::is_one_of(related.kind, kinds))
      checked_part(related.target, Severity::Warning);
  }
}

void PackageCheck::add(Severity severity, std::string_view code, std::string_view message) {
  report.add(severity, fmt::format("{}_{}", format_, code), message);
}

std::optional<std::string> PackageCheck::checked_part(std::string_view name, Severity severity) {
  // Office compares the names of parts without regard to letter case, and takes "\" for "/".
  std::string entry(name);
  // The exact name is tried first, so the map of lower-case names is built only for a package that
  // needs it. With it, an entry stored as "XL\Styles.xml" is found for "xl/styles.xml".
  if (!archive_->contains(entry)) {
    if (!compared_names_) {
      compared_names_.emplace();
      // Where two entries compare alike, the last is taken.
      for (auto& other : archive_->names())
        (*compared_names_)[base::to_ascii_lower(base::replace_all(other, "\\", "/"))] = other;
    }
    if (const auto found = compared_names_->find(base::to_ascii_lower(name));
        found != compared_names_->end())
      entry = found->second;
  }
  // Without a match `entry` is still the name asked for, so this second test fails for it and
  // reports the part under that name.
  if (!archive_->contains(entry)) {
    add(severity, "MISSING_PART", fmt::format("{} is missing", name));
    return std::nullopt;
  }
  auto xml = read_sound(entry);
  if (xml) return std::move(*xml);
  add(severity, "MALFORMED_PART", fmt::format("{} is damaged: {}", name, xml.error()));
  return std::nullopt;
}

Result<std::string> PackageCheck::read_sound(const std::string& entry) const {
  const auto part = std::ranges::find_if(
      written_, [&](const WrittenPart& written) { return written.entry->name == entry; });
  if (part != written_.end()) {
    // A bad verdict returns its error from here, and `checked_part` reports it just as it would a
    // fault found in the archive.
    TRY(part->well_formed);
    return part->entry->bytes;
  }
  auto xml = TRY(archive_->read(entry));
  TRY(check_well_formed(xml));
  return xml;
}

Result<> check_well_formed(std::string_view xml) {
  // The reader knows only UTF-8; a part in UTF-16 is rare, and valid.
  if (xml.starts_with("\xFF\xFE") || xml.starts_with("\xFE\xFF")) return {};
  // A document type can declare entities of its own, so an unknown name proves nothing then, and
  // the entity test is left out for the whole part.
  const bool may_define_entities = xml.contains("<!DOCTYPE");
  base::XmlReader reader(xml);
  for (auto event = reader.next(); event != XmlEvent::Eof; event = reader.next()) {
    if (event == XmlEvent::Error) return std::unexpected(reader.error());
    // In CDATA an ampersand stands for itself. Text without one has nothing to unescape, which
    // spares most of the work.
    if (event != XmlEvent::Text || reader.is_cdata() || may_define_entities ||
        !reader.raw_text().contains('&'))
      continue;
    if (!base::xml_unescape(base::to_valid_utf8(reader.raw_text()))) {
      return std::unexpected("a text holds an undefined entity");
    }
  }
  // Reaching the end is not enough: "<a><b></b>" runs out with one element still open.
  if (reader.depth() > 0) return std::unexpected("it ends inside an element");
  // An empty text, or one with only a declaration, passes the loop at depth 0 and is caught here.
  if (root_name(xml).empty()) return std::unexpected("it holds no element");
  return {};
}

std::string_view root_name(std::string_view xml) {
  base::XmlReader reader(xml);
  for (auto event = reader.next(); event != XmlEvent::Eof; event = reader.next()) {
    if (event == XmlEvent::Start || event == XmlEvent::Empty) return reader.local_name();
  }
  return "";
}

}  // namespace velmar_desktop::tools::integrity
