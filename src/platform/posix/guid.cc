/*
 * Defines the COM identifiers and converts between a GUID and its braced text. Parsing works on
 * narrow text at fixed positions, and CLSIDFromString first narrows its UTF-16 input and then uses
 * the same parser. StringFromGUID2 goes the other way and writes upper-case digits, while the
 * parser takes either case. Both directions share one length constant.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com.h"
#include "platform/posix/com_internal.h"

// These values are part of COM's binary contract: separately built clients and servers compare the
// same bytes, so they must not change.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMallocSpy = {0x0000001D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IEnumString = {0x00000101, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IRunnableObject = {0x00000126, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_IEnumGUID = {0x0002E000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ICatInformation = {0x0002E013, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const CLSID CLSID_StdComponentCategoriesMgr = {
    0x0002E005, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Comparing raw bytes works because the fields, 4 + 2 + 2 + 8 bytes, leave no padding in the
// structure.
bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

namespace {

// 32 digits, 4 dashes and 2 braces; the terminator is not counted.
constexpr std::size_t kBracedGuidLength = 38;

// Returns -1 for a character that is no hex digit, signs and spaces included, which the C
// library's number parsers would let through.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at `text[at]`.
bool ReadHex(std::string_view text, std::size_t at, int digits, std::uint32_t* value) {
  std::uint32_t result = 0;
  for (int i = 0; i < digits; ++i) {
    // The index is not checked here; the caller has to make sure that the text is long enough.
    int digit = HexDigitValue(text[at + i]);
    if (digit < 0) return false;
    // Each digit moves the earlier ones up by four bits: "4F0A" becomes 0x4F0A. Eight digits just
    // fill the 32 bits.
    result = (result << 4) | static_cast<std::uint32_t>(digit);
  }
  *value = result;
  return true;
}

}  // namespace

// Writes `*guid` after the last digit has been read, so a rejected text leaves it unchanged.
bool ParseBracedGuid(std::string_view text, GUID* guid) {
  // The length is tested first, which makes the fixed indexes here and in ReadHex valid.
  if (text.size() != kBracedGuidLength || text[0] != '{' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-' || text[37] != '}') {
    return false;
  }
  std::uint32_t data1, data2, data3, pair;
  if (!ReadHex(text, 1, 8, &data1) || !ReadHex(text, 10, 4, &data2) ||
      !ReadHex(text, 15, 4, &data3)) {
    return false;
  }
  GUID result;
  result.Data1 = data1;
  result.Data2 = static_cast<std::uint16_t>(data2);
  result.Data3 = static_cast<std::uint16_t>(data3);
  // Data4: two bytes before the last dash, six after it.
  static constexpr std::size_t kData4Offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  // In "-9E43-7A5B2C9D1E01}" offsets 20 and 22 give 0x9E and 0x43; offset 25 skips the dash at 24
  // and gives 0x7A.
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kData4Offsets[i], 2, &pair)) return false;
    result.Data4[i] = static_cast<std::uint8_t>(pair);
  }
  *guid = result;
  return true;
}

// Null text succeeds as GUID_NULL. With a malformed text `*clsid` keeps its old value.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  if (text == nullptr) {
    *clsid = GUID_NULL;
    return S_OK;
  }
  // Narrow the text; any unit outside ASCII, or more units than the form has, rejects it.
  std::string narrow;
  for (const OLECHAR* unit = text; *unit != 0; ++unit) {
    // Checked before the cast, which could turn a unit such as 0x0136 into '6'. The size test lets
    // 39 characters in, one too many for the parser, and stops there on longer input.
    if (*unit > 0x7F || narrow.size() > kBracedGuidLength) return CO_E_CLASSSTRING;
    narrow.push_back(static_cast<char>(*unit));
  }
  if (!ParseBracedGuid(narrow, clsid)) return CO_E_CLASSSTRING;
  return S_OK;
}

// Returns the units written, 39 with the terminator, or 0 with the buffer untouched when it is
// null or too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
  constexpr int kUnits = static_cast<int>(kBracedGuidLength) + 1;
  if (buffer == nullptr || size < kUnits) return 0;
  char narrow[kUnits + 1];
  std::snprintf(narrow, sizeof narrow, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  // kUnits counts the terminator, so it is copied too.
  for (int i = 0; i < kUnits; ++i) buffer[i] = static_cast<OLECHAR>(narrow[i]);
  return kUnits;
}
