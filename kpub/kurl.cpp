/*
 * Splits a URL into schema, user, password, host, port, path, query and fragment, checks the
 * host's labels, and rebuilds a canonical text. setUrl clears the parts and runs parse, which
 * peels off fragment, query and scheme, then hands the rest to parseRest, parseHostPart and
 * checkHost; the stored error code decides whether normalize and getDomainName answer at all.
 * normalize and makeabsurl write into m_strResult, getDomainName and getQueryPath into m_strAux,
 * so a returned pointer lasts only until the next call that writes the same buffer. In fixed
 * memory mode each part is held below its LEN_ limit; the escape maps and suffix set are built
 * once and shared by every instance.
 */
#include "kpub/kurl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace KPub {

namespace {

// Escape maps: what each byte is written as in one part of the normalised URL.
struct EscapeMap {
  // Entry b is the text byte b is written as: itself, nothing, or "%XX", so three characters plus
  // the terminator fit.
  char text[256][4];
};

struct Tables {
  EscapeMap host, path, query;
  std::unordered_set<std::string> suffixes;  // generic and country top-level names
};

const char* const kGenericNames[] = {
    "biz",     "com",     "edu",  "gov",    "info",  "int",    "mil",    "name", "net",  "org",
    "pro",     "aero",    "cat",  "coop",   "jobs",  "museum", "travel", "arpa", "root", "mobi",
    "post",    "tel",     "asia", "geo",    "kid",   "mail",   "sco",    "web",  "xxx",  "nato",
    "example", "invalid", "test", "bitnet", "csnet", "onion",  "uucp",   "ac"};

// Two-letter codes each followed by one blank except the last; tables() steps through it by that
// layout.
const char kCountryNames[] =
    "ad ae af ag ai al am an ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bm bn bo br "
    "bs bt bv bw by bz ca cc cd cf cg ch ci ck cl cm cn co cr cu cv cx cy cz de dj dk dm do dz "
    "ec ee eg eh er es et eu fi fj fk fm fo fr ga gb gd ge gf gg gh gi gl gm gn gp gq gr gs gt "
    "gu gw gy hk hm hn hr ht hu id ie il im in io iq ir is it je jm jo jp ke kg kh ki km kn kp "
    "kr kw ky kz la lb lc li lk lr ls lt lu lv ly ma mc md me mg mh mk ml mm mn mo mp mq mr ms "
    "mt mu mv mw mx my mz na nc ne nf ng ni nl no np nr nu nz om pa pe pf pg ph pk pl pm pn pr "
    "ps pt pw py qa re ro rs ru rw sa sb sc sd se sg sh si sj sk sl sm sn so sr st su sv sy sz "
    "tc td tf tg th tj tk tl tm tn to tp tr tt tv tw tz ua ug uk um us uy uz va vc ve vg vi vn "
    "vu wf ws ye yt yu za zm zw";

// Query parameter names that appendQuery drops, matched without case; the list ends with nullptr,
// as takeFilter expects.
const char* const kDefaultFilter[] = {"phpsessid", "sessionid", "session-id", "session_id",
                                      nullptr};
// Only starting values: the constructor's setFilter(nullptr) recomputes both bounds from the list
// itself.
constexpr size_t kDefaultFilterMin = 3;
constexpr size_t kDefaultFilterMax = 10;

constexpr size_t kFixedUrlMax = 2047;     // memory mode 0: URLs shorter than 2048
constexpr size_t kFixedResultMax = 2047;  // memory mode 0: results shorter than 2048
constexpr size_t kAllocUrlMax = 4095;     // memory mode 1
// checkHost refuses when the label count reaches this, so at most 31 offsets are written to
// m_aLabelStart.
constexpr int kMaxLabels = 32;  // a host of this many labels is refused
constexpr size_t kMaxLabelLen = 63;
constexpr int kMaxPort = 65535;
constexpr int kDefaultPort = 80;
// A registrable domain never passes over more than this many listed suffix labels.
constexpr int kMaxListedSuffix = 2;

// ASCII ranges only, independent of the C locale.
bool isAlnum(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

// Lengths are compared first, so a prefix never matches; b must be a terminated string.
bool equalNoCase(const std::string& a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// Letters, digits and `safe` stay; bytes below 0x80 that are not safe vanish when
// dropUnsafeAscii is set; everything else becomes "%XX".
void fillMap(EscapeMap& map, const char* safe, bool dropUnsafeAscii) {
  // Byte 0 never stays literal: the host map drops it and the others write "%00".
  for (int b = 0; b < 256; ++b) {
    char* out = map.text[b];
    if (b != 0 && (isAlnum(b) || strchr(safe, b) != nullptr)) {
      out[0] = static_cast<char>(b);
      out[1] = '\0';
    } else if (dropUnsafeAscii && b < 0x80) {
      out[0] = '\0';
    } else {
      // For example byte 0x20 becomes "%20".
      snprintf(out, sizeof map.text[b], "%%%02X", b);
    }
  }
}

const Tables& tables() {
  // Built on first use; static initialisation runs once even with several threads racing.
  static const Tables* t = [] {
    Tables* built = new Tables;
    // The host map drops unsafe ASCII instead of escaping it, so an encoded "a b.com" reads
    // "ab.com".
    fillMap(built->host, "-._", true);
    // a "?" decoded in a path is escaped again, or it would start a query
    fillMap(built->path, "-._,:;{}()~&", false);
    // "&" and "=" are not safe here, so a decoded one is written as "%26" or "%3D" and cannot
    // split a pair or a name from its value.
    fillMap(built->query, "-._,:;?{}()~/", false);
    for (const char* name : kGenericNames) built->suffixes.insert(name);
    // A blank after the code means another follows, step 3; at the last code p[2] is the
    // terminator and the step of 2 lands on it.
    for (const char* p = kCountryNames; *p != '\0'; p += (p[2] == ' ') ? 3 : 2)
      built->suffixes.insert(std::string(p, 2));
    return built;
  }();
  return *t;
}

// Returns -1 for anything that is not a hex digit, so callers test for >= 0.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "+" becomes a blank and "%" with two hex digits the byte; anything else is kept.
// Text that decodes to zero bytes only is no text: it would end a C string.
std::string decode(const char* p, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '+') {
      out += ' ';
    } else if (p[i] == '%' && i + 2 < n && hexValue(p[i + 1]) >= 0 && hexValue(p[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(p[i + 1]) * 16 + hexValue(p[i + 2]));
      i += 2;
    } else {
      out += p[i];
    }
  }
  // So "%00" yields an empty name, while "a%00" keeps its zero byte.
  if (out.find_first_not_of('\0') == std::string::npos) out.clear();
  return out;
}

void encodeTo(std::string& out, const std::string& raw, const EscapeMap& map) {
  // Bytes above 0x7F index entries 128 to 255 because the loop reads them as unsigned.
  for (unsigned char b : raw) out += map.text[b];
}

// Bytes 1 to 32 around a URL are not part of it.
bool isStripped(char c) { return c >= 1 && c <= 32; }

// A path segment kept as written, except the bytes the parser strips from the
// ends of a URL: escaped, so that the canonical form parses back to itself.
void appendRaw(std::string& out, const std::string& segment) {
  // Only bytes 1 to 32 change; "%", "?" and the rest stay as they were written.
  for (char c : segment) {
    if (isStripped(c)) {
      char esc[4];
      snprintf(esc, sizeof esc, "%%%02X", static_cast<unsigned char>(c));
      out += esc;
    } else {
      out += c;
    }
  }
}

struct Part {
  std::string text;
  bool set = false;

  void assign(const std::string& s) {
    text = s;
    set = true;
  }
  void clear() {
    text.clear();
    set = false;
  }
  const char* get() const { return set ? text.c_str() : nullptr; }
};

}  // namespace

// Keeps the parts of the last setUrl and builds every returned string in one of two member
// buffers.
class kurlImp : public kurl {
 public:
  static constexpr size_t LEN_SCHEMA = 16;
  static constexpr size_t LEN_USER = 32;
  static constexpr size_t LEN_PASSWD = 64;
  static constexpr size_t LEN_HOST = 256;
  static constexpr size_t LEN_PATH = 512;
  static constexpr size_t LEN_QUERY = 512;
  static constexpr size_t LEN_FRAGMENT = 256;
  // getDomainName answers levels 0 to 7 only.
  static constexpr int MAX_DNSLEVEL = 8;

  kurlImp(int type, int memMode);

  int setUrl(const char* url) override;
  int setUrl(const std::string& url) override { return setUrl(url.c_str()); }
  void setType(int type) override { m_iType = type; }
  void setFilter(const char** list) override;
  void setRootDNS(const char** list) override;
  void setStrictFlag(int flag) override { m_iStrict = flag; }
  const char* normalize(bool flag) override;
  const char* normalize(const char* url, bool flag) override;
  const char* normalize(const std::string& url, bool flag) override {
    return normalize(url.c_str(), flag);
  }
  const char* makeabsurl(const char* base, const char* rel, bool flag) override;
  const char* makeabsurl(const std::string& base, const std::string& rel, bool flag) override {
    return makeabsurl(base.c_str(), rel.c_str(), flag);
  }
  int getPort() override { return m_iPort; }
  int getErrorCode() override { return m_iError; }
  int getFields(const char** fields) override;
  const char* getHostname() override { return exposed(m_host); }
  const char* getDomainName(int level, bool encoded) override;
  const char* getSchema() override { return exposed(m_schema); }
  const char* getUsername() override { return exposed(m_user); }
  const char* getPassword() override { return exposed(m_passwd); }
  const char* getQueryPath() override;
  const char* getQuery() override { return exposed(m_query); }
  const char* getFragment() override { return exposed(m_fragment); }

 private:
  // Any memory mode other than KURL_MEM_ALLOC counts as fixed.
  bool fixed() const { return m_iMemMode != KURL_MEM_ALLOC; }
  // In memory mode 0 a part must stay below its buffer size.
  bool tooLong(size_t size, size_t limit) const { return fixed() && size >= limit; }
  bool tooLong(const std::string& s, size_t limit) const { return tooLong(s.size(), limit); }
  // With any type other than KURL_TYPE_PARTS every part getter returns nullptr.
  const char* exposed(const Part& p) const {
    return m_iType == KURL_TYPE_PARTS ? p.get() : nullptr;
  }
  void clearParts();
  int parse(const char* url);
  int parseRest(const std::string& rest);
  int parseHostPart(std::string hostPart);
  int parsePort(const std::string& digits);
  int checkHost();
  int checkNumericHost() const;
  bool listedSuffix(const std::string& label) const;
  int registrableLabel() const;
  std::string label(int i) const;
  void appendPath(std::string& out, bool flag) const;
  void appendQuery(std::string& out) const;
  void takeFilter(const char* const* list);
  bool filtered(const std::string& name) const;
  std::string resolve(const char* rel) const;

  // normalize(url, flag) compares against this to skip parsing the same text twice.
  std::string m_strUrl;  // as last given to setUrl
  Part m_schema, m_user, m_passwd, m_host, m_path, m_query, m_fragment;
  int m_iPort = 0;
  int m_iError = KURL_NO_URL;
  int m_iType;
  int m_iStrict = 1;
  int m_iMemMode;
  // Filled by checkHost; label(i) cuts the text between offset i and the dot before offset i+1.
  size_t m_aLabelStart[kMaxLabels];  // offsets of the host's labels in m_host
  int m_iLabels = 0;
  // Index into m_aLabelStart; getDomainName counts its levels leftwards from here.
  int m_iDomain = 0;  // label that starts the registrable domain
  std::vector<std::string> m_filter;
  // Shortest and longest filter name, so filtered rejects other lengths without comparing.
  size_t m_iFilterMin = kDefaultFilterMin, m_iFilterMax = kDefaultFilterMax;
  std::vector<std::string> m_root;
  // True once setRootDNS got a non-null list, even an empty one; then only m_root counts as
  // suffixes and the suffix walk has no cap.
  bool m_bRoot = false;
  std::string m_strResult;  // normalize, makeabsurl
  std::string m_strAux;     // getDomainName, getQueryPath
};

// The root list is set before setUrl because checkHost already consults it; the caller owns the
// returned object.
kurl* kurl::create(const char* url, int type, int memMode, const char** filter, const char** root) {
  kurlImp* u = new kurlImp(type, memMode);
  u->setFilter(filter);
  u->setRootDNS(root);
  u->setUrl(url);
  return u;
}

kurl* kurl::create(int type, int memMode) { return new kurlImp(type, memMode); }

kurlImp::kurlImp(int type, int memMode) : m_iType(type), m_iMemMode(memMode) {
  // Builds the shared tables and installs the default filter before any parse.
  tables();
  setFilter(nullptr);
  if (fixed()) {
    // Fixed buffers: sized once to the part limits, never grown afterwards.
    m_schema.text.reserve(LEN_SCHEMA);
    m_user.text.reserve(LEN_USER);
    m_passwd.text.reserve(LEN_PASSWD);
    m_host.text.reserve(LEN_HOST);
    m_path.text.reserve(LEN_PATH);
    m_query.text.reserve(LEN_QUERY);
    m_fragment.text.reserve(LEN_FRAGMENT);
    m_strResult.reserve(kFixedResultMax + 1);
  }
}

// A null list restores the default names.
void kurlImp::setFilter(const char** list) { takeFilter(list == nullptr ? kDefaultFilter : list); }

void kurlImp::takeFilter(const char* const* list) {
  m_filter.clear();
  m_iFilterMin = m_iFilterMax = 0;
  for (; *list != nullptr; ++list) {
    size_t n = strlen(*list);
    // The first entry sets both bounds; the default list gives 9 and 10.
    if (m_filter.empty() || n < m_iFilterMin) m_iFilterMin = n;
    if (m_filter.empty() || n > m_iFilterMax) m_iFilterMax = n;
    m_filter.push_back(*list);
  }
}

void kurlImp::setRootDNS(const char** list) {
  m_root.clear();
  m_bRoot = list != nullptr;
  // Names are lowered because the host is lowered before listedSuffix compares them.
  for (; list != nullptr && *list != nullptr; ++list) m_root.push_back(lowered(*list));
}

void kurlImp::clearParts() {
  for (Part* p : {&m_schema, &m_user, &m_passwd, &m_host, &m_path, &m_query, &m_fragment})
    p->clear();
  m_iPort = 0;
  m_iLabels = 0;
  m_iDomain = 0;
}

int kurlImp::setUrl(const char* url) {
  clearParts();
  // A null url is stored as an empty text, and parse then reports KURL_NO_URL.
  m_strUrl = url == nullptr ? "" : url;
  m_iError = parse(url);
  return m_iError;
}

int kurlImp::parse(const char* url) {
  if (url == nullptr) return KURL_NO_URL;
  const char* b = url;
  const char* e = url + strlen(url);
  while (b < e && isStripped(*b)) ++b;
  while (e > b && isStripped(e[-1])) --e;
  // Bytes 1 to 32 are trimmed from both ends first; what remains must be non-empty and at most
  // 2047 bytes in fixed mode, 4095 otherwise.
  if (b == e || static_cast<size_t>(e - b) > (fixed() ? kFixedUrlMax : kAllocUrlMax))
    return KURL_BAD_LENGTH;
  std::string s(b, e);

  // The fragment is split off before the query, so a "?" after "#" stays in the fragment.
  size_t cut = s.find('#');
  if (cut != std::string::npos) {
    // The fragment is never written out, so an over-long one is cut rather than refused.
    m_fragment.assign(s.substr(cut + 1, fixed() ? LEN_FRAGMENT - 1 : std::string::npos));
    s.erase(cut);
  }
  cut = s.find('?');
  if (cut != std::string::npos) {
    // Everything after the first "?" is the query, including any further "?".
    m_query.assign(s.substr(cut + 1));
    if (tooLong(m_query.text, LEN_QUERY)) return KURL_LONG_QUERY;
    s.erase(cut);
  }

  size_t start = 0;
  size_t sep = s.find("://");
  if (sep != std::string::npos) {
    m_schema.assign(lowered(s.substr(0, sep)));
    if (tooLong(m_schema.text, LEN_SCHEMA)) return KURL_LONG_SCHEMA;
    start = sep + 3;
    if (m_schema.text == "file" && start < s.size() && s[start] == '/') ++start;
  } else if (strncasecmp(s.c_str(), "mailto:", 7) == 0) {
    m_schema.assign("mailto");
    start = 7;
  }
  return parseRest(s.substr(start));
}

// What precedes the first "/" is a host part only when it carries a user or port, or at least
// two characters lie between its first dot and the "/" (so "./x" and "../x" are paths).
int kurlImp::parseRest(const std::string& rest) {
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return parseHostPart(rest);
  size_t mark = rest.find_first_of("@:");
  size_t dot = rest.find('.');
  // "a.com/x": dot at 1, slash at 5, gap 4, a host. "../x": dot at 0, slash at 2, gap 2, a path.
  // "u@h/x": the "@" comes before the slash.
  bool hostPart = mark < slash || (dot < slash && slash - dot > 2);
  // Without a host part the whole rest is kept as the path, even though the call fails.
  m_path.assign(hostPart ? rest.substr(slash) : rest);
  if (!hostPart) return KURL_NO_HOST;
  if (tooLong(m_path.text, LEN_PATH)) return KURL_LONG_PATH;
  return parseHostPart(rest.substr(0, slash));
}

int kurlImp::parseHostPart(std::string hostPart) {
  size_t at = hostPart.rfind('@');
  if (at != std::string::npos) {
    std::string userInfo = hostPart.substr(0, at);
    hostPart.erase(0, at + 1);
    size_t colon = userInfo.find(':');
    // With no colon substr takes the whole user info and no password is set.
    m_user.assign(userInfo.substr(0, colon));
    if (tooLong(m_user.text, LEN_USER)) return KURL_LONG_USER;
    if (colon != std::string::npos) {
      m_passwd.assign(userInfo.substr(colon + 1));
      if (tooLong(m_passwd.text, LEN_PASSWD)) return KURL_LONG_PASSWD;
    }
  }
  size_t colon = hostPart.find(':');
  if (colon != std::string::npos) {
    // "h.com:" and "h.com:0" both fail, since an empty port parses to 0.
    if (parsePort(hostPart.substr(colon + 1)) != KURL_OK) return KURL_BAD_PORT;
    hostPart.erase(colon);
  }
  // A bare word such as "localhost", with no user, port, path or dot, is not taken as a host.
  if (!m_user.set && m_iPort == 0 && !m_path.set && hostPart.find('.') == std::string::npos)
    return KURL_NO_HOST;
  m_host.assign(lowered(hostPart));
  if (tooLong(m_host.text, LEN_HOST)) return KURL_LONG_HOST;
  return checkHost();
}

int kurlImp::parsePort(const std::string& digits) {
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return KURL_BAD_PORT;
    port = port * 10 + (c - '0');
    // Checked after each digit, so the value never exceeds 655359 and cannot overflow an int.
    if (port > kMaxPort) return KURL_BAD_PORT;
  }
  if (port == 0) return KURL_BAD_PORT;
  m_iPort = port;
  return KURL_OK;
}

int kurlImp::checkHost() {
  std::string& h = m_host.text;
  // One trailing dot is dropped, so "a.com." yields the same labels as "a.com".
  if (!h.empty() && h.back() == '.') h.pop_back();
  int dots = 0;
  for (char c : h) dots += c == '.';
  // Counted before any offset is stored, so the fixed array cannot overflow.
  if (dots + 1 >= kMaxLabels) return KURL_MANY_LABELS;
  m_iLabels = 0;
  for (size_t start = 0;;) {
    size_t end = h.find('.', start);
    if (end == std::string::npos) end = h.size();
    // An empty label, as in "a..com" or ".a.com", is refused.
    if (end == start) return KURL_BAD_HOST;
    m_aLabelStart[m_iLabels++] = start;
    if (end == h.size()) break;
    start = end + 1;
  }
  // getDomainName still serves such a host when strict mode is 0.
  if (m_iLabels == 1) return KURL_ONE_LABEL;
  std::string last = label(m_iLabels - 1);
  // An all-digit last label makes the host a dotted number, checked by value instead of by suffix.
  if (last.find_first_not_of("0123456789") == std::string::npos) return checkNumericHost();
  for (int i = 0; i < m_iLabels; ++i)
    if (label(i).size() > kMaxLabelLen) return KURL_LONG_LABEL;
  int domain = registrableLabel();
  // The last label itself was not listed, so a host must end in a known suffix.
  if (domain == m_iLabels - 1) return KURL_BAD_HOST;
  // -1 means every label was listed, as in "co.uk"; the domain then starts at label 0.
  m_iDomain = domain < 0 ? 0 : domain;
  return KURL_OK;
}

std::string kurlImp::label(int i) const {
  size_t start = m_aLabelStart[i];
  // A label ends one byte before the next one starts, where its dot is.
  size_t end = i + 1 < m_iLabels ? m_aLabelStart[i + 1] - 1 : m_host.text.size();
  return m_host.text.substr(start, end - start);
}

int kurlImp::checkNumericHost() const {
  if (m_iLabels != 4) return KURL_BAD_HOST;
  int sum = 0;
  for (int i = 0; i < m_iLabels; ++i) {
    // values, not lengths: "0001" is 1
    int value = 0;
    for (char c : label(i)) {
      if (c < '0' || c > '9') return KURL_BAD_HOST;
      value = value * 10 + (c - '0');
      if (value > 255) return KURL_BAD_HOST;
    }
    sum += value;
  }
  return sum == 0 ? KURL_BAD_HOST : KURL_OK;
}

bool kurlImp::listedSuffix(const std::string& name) const {
  // Without a custom list the built-in set is used; otherwise m_root is scanned entry by entry.
  if (!m_bRoot) return tables().suffixes.count(name) != 0;
  for (const std::string& r : m_root)
    if (r == name) return true;
  return false;
}

// Walks the labels from the right over listed suffixes (with the built-in lists at most two);
// returns the label where the walk stopped, -1 when every label is listed.
int kurlImp::registrableLabel() const {
  int i = m_iLabels - 1;
  int passed = 0;
  // The cap of two applies only to the built-in lists; a custom list may be passed over to its
  // end.
  while (i >= 0 && (m_bRoot || passed < kMaxListedSuffix) && listedSuffix(label(i))) {
    --i;
    ++passed;
  }
  return i;
}

const char* kurlImp::getDomainName(int level, bool encoded) {
  if (m_iType != KURL_TYPE_PARTS) return nullptr;
  std::string name;
  // A lenient mode that returns a one-label host whole.
  if (m_iError == KURL_ONE_LABEL && m_iStrict == 0) {
    name = m_host.text;
  } else {
    // Each level adds one label to the left of the registrable domain; first < 0 means the host
    // has too few labels.
    int first = m_iDomain - level;
    if (m_iError != KURL_OK || level < 0 || level >= MAX_DNSLEVEL || first < 0) return nullptr;
    name = m_host.text.substr(m_aLabelStart[first]);
  }
  m_strAux.clear();
  // The host map drops unsafe ASCII rather than escaping it.
  if (encoded)
    encodeTo(m_strAux, name, tables().host);
  else
    m_strAux = name;
  return m_strAux.c_str();
}

const char* kurlImp::getQueryPath() {
  if (m_iType != KURL_TYPE_PARTS || (!m_path.set && !m_query.set)) return nullptr;
  m_strAux = m_path.text;
  // A query is rejoined with "?" even when no path was set.
  if (m_query.set) m_strAux += "?" + m_query.text;
  return m_strAux.c_str();
}

int kurlImp::getFields(const char** fields) {
  // The caller's array needs KURL_FIELD_COUNT entries, filled in this order.
  const Part* parts[KURL_FIELD_COUNT] = {&m_schema, &m_user,  &m_passwd,  &m_host,
                                         &m_path,   &m_query, &m_fragment};
  for (int i = 0; i < KURL_FIELD_COUNT; ++i) fields[i] = exposed(*parts[i]);
  return m_iError;
}

const char* kurlImp::normalize(bool flag) {
  // Only a URL that parsed without error has a canonical form.
  if (m_iType != KURL_TYPE_PARTS || m_iError != KURL_OK) return nullptr;
  std::string& out = m_strResult;
  out.clear();
  bool mailto = m_schema.text == "mailto";
  // A URL without a schema is written as http.
  out += m_schema.set ? m_schema.text : "http";
  out += mailto ? ":" : "://";
  if (m_user.set) {
    out += m_user.text;
    if (m_passwd.set) out += ":" + m_passwd.text;
    out += '@';
  }
  out += m_host.text;
  // Escaping lengthens parts. The canonical form must itself be a URL these
  // limits take, or normalising it again would not give it back.
  int error = KURL_OK;
  if (!mailto) {
    // Port 80 is left out whatever the schema.
    if (m_iPort != 0 && m_iPort != kDefaultPort) out += ":" + std::to_string(m_iPort);
    size_t pathAt = out.size();
    appendPath(out, flag);
    size_t queryAt = out.size();
    appendQuery(out);
    // The path is measured without the query, and the query without its "?".
    if (tooLong(queryAt - pathAt, LEN_PATH)) error = KURL_LONG_PATH;
    if (out.size() > queryAt && tooLong(out.size() - queryAt - 1, LEN_QUERY))
      error = KURL_LONG_QUERY;
  }
  if (out.size() > (fixed() ? kFixedResultMax : kAllocUrlMax)) error = KURL_BAD_LENGTH;
  if (error != KURL_OK) {
    // The failure is kept in m_iError, so getErrorCode tells why, and a later normalize of the
    // same URL gives nullptr at once.
    m_iError = error;
    return nullptr;
  }
  return out.c_str();
}

const char* kurlImp::normalize(const char* url, bool flag) {
  // Text equal to the last URL reuses its parts and also its error.
  if (url == nullptr || m_strUrl != url || m_iError == KURL_NO_URL) setUrl(url);
  return normalize(flag);
}

void kurlImp::appendPath(std::string& out, bool flag) const {
  const std::string& path = m_path.text;
  std::vector<size_t> kept;  // where each written segment starts in out
  // Running to size inclusive reads the segment after the last "/": "/a/b/../c/" keeps "a" and "c"
  // and writes "/a/c/".
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // dot segments are judged as written out, so that "%2E" cannot become a
    // "." that the next normalisation would resolve
    std::string segment = path.substr(start, end - start);
    // With flag set segments are decoded before the dot tests and escaped again after them.
    if (flag) segment = decode(segment.data(), segment.size());
    start = end + 1;
    // Empty segments vanish, so "//" collapses to "/".
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty()) {
        // A ".." cuts out back to where the last kept segment began; at the root it is ignored.
        out.resize(kept.back());
        kept.pop_back();
      }
      continue;
    }
    kept.push_back(out.size());
    out += '/';
    if (flag)
      encodeTo(out, segment, tables().path);
    else
      appendRaw(out, segment);
  }
  // A trailing "/" is kept, and a path with no segments left becomes "/".
  if (kept.empty() || (!path.empty() && path.back() == '/')) out += '/';
}

void kurlImp::appendQuery(std::string& out) const {
  if (!m_query.set) return;
  const std::string& query = m_query.text;
  bool first = true;
  // Pairs are split at "&"; an "=" only counts when it lies inside the current pair.
  for (size_t start = 0; start <= query.size();) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    size_t eq = query.find('=', start);
    size_t nameEnd = eq < end ? eq : end;
    std::string name = decode(query.data() + start, nameEnd - start);
    // A pair whose name decodes to nothing, as in "=x", or whose name is filtered, is dropped with
    // its value.
    if (!name.empty() && !filtered(name)) {
      out += first ? '?' : '&';
      first = false;
      encodeTo(out, name, tables().query);
      if (eq < end) {
        out += '=';
        encodeTo(out, decode(query.data() + eq + 1, end - eq - 1), tables().query);
      }
    }
    start = end + 1;
  }
}

bool kurlImp::filtered(const std::string& name) const {
  // Names outside the length bounds are kept without any comparison.
  if (name.size() < m_iFilterMin || name.size() > m_iFilterMax) return false;
  for (const std::string& f : m_filter)
    if (equalNoCase(name, f.c_str())) return true;
  return false;
}

const char* kurlImp::makeabsurl(const char* base, const char* rel, bool flag) {
  if (base == nullptr || rel == nullptr) return nullptr;
  // The base replaces the current parts, so after the call the object holds the parts of the
  // absolute URL.
  if (setUrl(base) != KURL_OK) return nullptr;
  std::string abs = resolve(rel);
  // abs differs from the base text, so normalize parses it before writing.
  return normalize(abs.c_str(), flag);
}

// rel read against the current URL; dot segments are left for normalize to resolve.
std::string kurlImp::resolve(const char* rel) const {
  // head is the length before the first "/", "?" or "#", so a "://" further on is not a scheme.
  size_t head = strcspn(rel, "/?#");
  const char* sep = strstr(rel, "://");
  if ((sep != nullptr && static_cast<size_t>(sep - rel) < head) ||
      strncasecmp(rel, "mailto:", 7) == 0)
    return rel;
  std::string scheme = m_schema.set ? m_schema.text : "http";
  // "//h.com/x" takes the base's scheme only.
  if (rel[0] == '/' && rel[1] == '/') return scheme + ":" + rel;
  std::string origin = scheme + "://";
  if (m_user.set) origin += m_user.text + (m_passwd.set ? ":" + m_passwd.text : "") + "@";
  origin += m_host.text;
  // The port is written even when it is 80; normalize leaves it out later.
  if (m_iPort != 0) origin += ":" + std::to_string(m_iPort);
  std::string path = m_path.set ? m_path.text : "/";
  if (rel[0] == '/') return origin + rel;
  // An empty or fragment-only reference gives the base path and query; the fragment is dropped.
  if (rel[0] == '\0' || rel[0] == '#')
    return origin + path + (m_query.set ? "?" + m_query.text : "");
  if (rel[0] == '?') return origin + path + rel;
  // The last segment of the base path is replaced: base "/a/b" with "c" gives "/a/c".
  return origin + path.substr(0, path.rfind('/') + 1) + rel;
}

}  // namespace KPub
