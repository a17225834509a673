/*
 * Decodes bytes in a labelled encoding to UTF-8 through ICU. The label is looked up in a fixed
 * table, which gives the name of the converter to open. A label outside the table, or a converter
 * that does not open, leaves the bytes to be read as UTF-8. While ICU converts, a callback writes
 * the replacement character for what it cannot decode.
 */
#include "base/charset.h"

#include <algorithm>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include "base/scope.h"
#include "base/text.h"

namespace base {
namespace {

// One converter and the labels that select it. The table is searched from the top, so a label
// listed twice would go to its first row.
struct Encoding {
  /// ICU's name, which is a label too.
  const char* name;
  // Separated by spaces; empty when the name is the only label.
  std::string_view other_labels;
};

/// Labels are compared without their punctuation, so each stands here in one spelling.
constexpr Encoding ENCODINGS[] = {
    {"windows-1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso_8859-1:1987 "
     "l1 latin1 us-ascii x-cp1252"},
    {"windows-1250", "cp1250 x-cp1250"},
    {"windows-1251", "cp1251 x-cp1251"},
    {"windows-1253", "cp1253 x-cp1253"},
    {"windows-1254", "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso_8859-9:1989 l5 latin5 x-cp1254"},
    {"windows-1255", "cp1255 x-cp1255"},
    {"windows-1256", "cp1256 x-cp1256"},
    {"windows-1257", "cp1257 x-cp1257"},
    {"windows-1258", "cp1258 x-cp1258"},
    {"windows-874", "dos-874 iso-8859-11 tis-620"},
    {"iso-8859-2", "csisolatin2 iso-ir-101 iso_8859-2:1987 l2 latin2"},
    {"iso-8859-3", "csisolatin3 iso-ir-109 iso_8859-3:1988 l3 latin3"},
    {"iso-8859-4", "csisolatin4 iso-ir-110 iso_8859-4:1988 l4 latin4"},
    {"iso-8859-5", "csisolatincyrillic cyrillic iso-ir-144 iso_8859-5:1988"},
    {"iso-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6-e iso-8859-6-i "
     "iso-ir-127 iso_8859-6:1987"},
    {"iso-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-ir-126 iso_8859-7:1987 sun_eu_greek"},
    {"iso-8859-8",
     "csiso88598e csiso88598i csisolatinhebrew hebrew iso-8859-8-e iso-8859-8-i iso-ir-138 "
     "iso_8859-8:1988 logical visual"},
    {"iso-8859-10", "csisolatin6 iso-ir-157 l6 latin6"},
    {"iso-8859-13", ""},
    {"iso-8859-14", ""},
    {"iso-8859-15", "csisolatin9 l9"},
    {"ibm866", "866 cp866 csibm866"},
    {"koi8-r", "cskoi8r koi koi8"},
    {"koi8-u", "koi8-ru"},
    {"macintosh", "csmacintosh mac x-mac-roman"},
    {"x-mac-cyrillic", "x-mac-ukrainian"},
    {"gb18030", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"big5-hkscs", "big5 cn-big5 csbig5 x-x-big5"},
    {"euc-jp", "cseucpkdfmtjapanese x-euc-jp"},
    {"iso-2022-jp", "csiso2022jp"},
    {"shift_jis", "csshiftjis ms932 ms_kanji sjis windows-31j x-sjis"},
    {"windows-949",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601"},
    {"utf-16be", "unicodefffe"},
    {"utf-16le", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16"},
};

// Finds the converter's name for a label, or null when no row has it. ICU's comparison ignores
// case and punctuation, so "ISO_8859-2" finds "iso-8859-2". The result points into the constant
// table and outlives the label.
const char* encoding_name(const std::string& label) {
  const auto is_label = [&](std::string_view other) {
    // ICU wants a terminated string, which a view into the row's list is not, hence the copy.
    return ucnv_compareNames(label.c_str(), std::string(other).c_str()) == 0;
  };
  for (const auto& [name, others] : ENCODINGS) {
    if (is_label(name) || std::ranges::any_of(split_whitespace(others), is_label)) return name;
  }
  return nullptr;
}

/// ICU's own substitute for a single bad byte is a control character.
void replace_bad_bytes(const void*, UConverterToUnicodeArgs* args, const char*, std::int32_t,
                       UConverterCallbackReason reason, UErrorCode* status) {
  // The reasons up to this one are bytes that do not decode. Those above it only tell that the
  // converter is reset, closed or cloned, when there is nothing to write.
  if (reason > UCNV_IRREGULAR) return;
  const char16_t replacement = REPLACEMENT_CHARACTER;
  *status = U_ZERO_ERROR;
  // The status arrives holding the decoding error, and ICU's calls do nothing when handed a
  // failure. It has to be cleared before this write, which also lets the conversion go on after
  // the bad bytes.
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

}  // namespace

std::string decode_charset(std::string_view bytes, std::string_view label) {
  const auto* name = encoding_name(std::string(label));
  auto status = U_ZERO_ERROR;
  // A null name must not reach ucnv_open, which would take it as a request for the platform's
  // default converter.
  const Owned<UConverter, ucnv_close> converter(name != nullptr ? ucnv_open(name, &status)
                                                                : nullptr);
  // Also the way for UTF-8 itself, which has no row in the table.
  if (!converter) return to_valid_utf8(bytes);

  // Must be set before the conversion below, as the converter otherwise uses ICU's own substitute.
  ucnv_setToUCallBack(converter.get(), replace_bad_bytes, nullptr, nullptr, nullptr, &status);
  std::string text;
  // Goes through UTF-16, ICU's own form, and from there to UTF-8.
  icu::UnicodeString(bytes.data(), static_cast<std::int32_t>(bytes.size()), converter.get(), status)
      .toUTF8String(text);
  return text;
}

}  // namespace base
