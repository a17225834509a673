/*
 * Compares the URL parser with the one in Node over a large set of odd addresses, and then checks
 * which hosts count as private and how charset labels are understood. The addresses are built by
 * combining beginnings, hosts and endings, and go to a single Node process as one JSON array. Its
 * answers come back in the same order, so the two lists are matched by index. The later tests use
 * fixed tables and, for one name lookup, the system's resolver.
 */
#include "base/url.h"

#include "base/charset.h"
#include "base/host.h"
#include "base/http.h"
#include "base/process.h"
#include "support/address_cases.h"
#include "support/matchers.h"

namespace base {
namespace {

// The base has user, password, port, path, query and fragment, so a relative address shows which
// of them it takes over.
constexpr const char* PAGE = "https://u:p@site.test:8/a/b/c?q#f";
// Reads the JSON array from standard input and takes the base from its first argument. A web
// address comes back in full, another kind as its scheme with the colon, and the rest as
// 'invalid'.
constexpr const char* NODE_SCRIPT = R"(
  const read = (text) => {
    if (!URL.canParse(text, process.argv[1])) return 'invalid';
    const url = new URL(text, process.argv[1]);
    return /^https?:$/.test(url.protocol) ? url.href : url.protocol;
  };
  console.log(JSON.stringify(JSON.parse(require('fs').readFileSync(0, 'utf8')).map(read))))";

std::vector<std::string> odd_addresses() {
  std::vector<std::string> texts;
  for (const std::string start : {"http://", " HTTPS:\\\\", "http:", "https:", "///", "/", ""}) {
    // Many of these are one host in disguise: 127.1, 0x7F.1 and 2130706433 all mean 127.0.0.1.
    // 4294967296 is 2^32 and no longer fits an IPv4 address.
    for (const auto* host : {"",
                             "Ex.COM",
                             "a.b.:80",
                             "x:443",
                             "x:",
                             "x:65536",
                             "x:+1",
                             "x:0080",
                             "127.1",
                             "0x7F.1",
                             "0177.0.0.1.",
                             "2130706433",
                             "4294967296",
                             "1.2.3.4.5",
                             "1.256.1",
                             "a.09",
                             "0x",
                             "1..2",
                             "%31%32%37.0.0.1",
                             "１２７。０。０。１",
                             "faß.de",
                             "xn--a.de",
                             "a b",
                             "a%zz",
                             "a%00b",
                             "-a_.b",
                             "lo\tcal\nhost",
                             "[::1]:1",
                             "[::FFFF:127.0.0.1]",
                             "[1:0:0:2:0:0:0:3]",
                             "[::]",
                             "[1:0:2:3:4:5:6:7]",
                             "[1::]",
                             "[::1",
                             "[1::2::3]",
                             "a@b@c",
                             "é:p:q@h",
                             ":@h",
                             "a@",
                             "good\\@evil",
                             "good#@evil",
                             ".."}) {
      for (const auto* rest : {"", "/a/../%2E/b/%2e.", "\\x//y é`{?a b'\"#c `#", "?", "#"}) {
        texts.push_back(start + host + rest);
      }
    }
  }
  return texts;
}

TEST(Url, ReadsOddAddressesAsNodeDoes) {
  const auto texts = odd_addresses();
  const auto node =
      run_process({.args = {"node", "-e", NODE_SCRIPT, PAGE}, .input = dump(Json(texts))}, {});
  // The test needs node on the machine; without it there is nothing to compare with.
  ASSERT_THAT(node, support::Succeeds());
  const auto expected = support::json(node->out);
  const auto page = Url::parse(PAGE).value();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Resolved against the same base that the script was given, as otherwise relative addresses
    // would differ.
    const auto url = page.join(texts[i]);
    const auto web = url && url->is_web();
    // Beyond the scheme of another kind of URL, nothing is read, and so nothing is invalid.
    if (url && !web && expected[i] == "invalid") continue;
    // Mirrors the three answers of the script. The bare text x:443 is a URL with the scheme x, so
    // both sides say "x:".
    EXPECT_EQ(Json(web   ? url->text()
                   : url ? url->scheme + ":"
                         : "invalid"),
              expected[i])
        << texts[i];
  }
}

TEST(Url, KnowsThisMachineAndItsNetworkUnderEverySpelling) {
  // The numbers mark the edges of the ranges: 172.16 to 172.31, fc00::/7, and febf as the last
  // start of fe80::/10. A single 0 is 0.0.0.0.
  for (const auto* host :
       {"LOCALHOST", "localhost.", "x.localhost", "printer.local.", "a.internal", "127.1", "0",
        "10.0.0.5", "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.169.254", "[::]",
        "[::1]", "[::ffff:127.0.0.1]", "[fd00::1]", "[fc00::]", "[febf::1]"}) {
    EXPECT_TRUE(is_private_host(parse_host(host).value())) << host;
  }
  for (const auto* host : {"172.15.0.1", "172.32.0.1", "192.169.0.1", "11.0.0.1", "localhost.com",
                           "notlocal", "[::ffff:8.8.8.8]"}) {
    EXPECT_FALSE(is_private_host(parse_host(host).value())) << host;
  }
  // Each case is judged twice, as a host in text and as an address, and both have to agree with
  // the table.
  for (const auto& address : support::ADDRESS_CASES) {
    EXPECT_EQ(is_private_host(parse_host(address.host).value()), !address.is_public)
        << address.host;
    EXPECT_EQ(is_private_host(address.address()), !address.is_public) << address.address();
  }
  EXPECT_THAT(http::resolve("localhost", std::chrono::seconds(30), {}),
              support::Yields(testing::Contains("127.0.0.1")));
}

TEST(Charset, LabelsMeanWhatTheyMeanOnTheWeb) {
  // On the web this label means windows-1252, where the byte 80 is the euro sign instead of a
  // control character.
  EXPECT_EQ(decode_charset("\x80 \xE9", "ISO-8859-1"), "€ é");
  EXPECT_EQ(decode_charset("\xE4\xE0", "cp1251"), "да");
  // The first two bytes form one character; FF begins none and is replaced.
  EXPECT_EQ(decode_charset("\x93\xFA\xFF", "sjis"), "日\uFFFD");
  // UTF-7 is not decoded, so +AOk- stays as written. The text is read as UTF-8, where the last
  // byte alone is invalid.
  EXPECT_EQ(decode_charset("+AOk- é\xE9", "utf-7"), "+AOk- é\uFFFD");
}

}  // namespace
}  // namespace base
