// The string table served by LoadStringA: the registry words of the platform
// layer, by number.
#include "win32/w32_strings.h"

#include <string.h>

#include "win32/w32_core.h"

namespace {

struct string_entry {
  UINT id;
  const char *text;
};

// Entries are found by number and not by position, so gaps such as 6 to 8 are harmless. Numbers
// must stay unique, because the scan stops at the first match and a later duplicate would never be
// served.
const string_entry kTable[] = {
    {1, "Software"},         {2, "Taverlin"},       {3, "TAVERLINDIR"},
    {4, "TAVERLINSERVER"},   {5, "ENVIRONMENT"},    {9, "DBANSIWARN"},
    {10, "DBDATE"},          {11, "DBLANG"},        {12, "DBMONEY"},
    {13, "DBPATH"},          {14, "DBTEMP"},        {15, "DB_LOCALE"},
    {16, "CLIENT_LOCALE"},   {17, "CONRETRY"},      {18, "CONTIME"},
    {19, "TAVERLINSERVERLIST"}, {20, "HOST"},       {21, "USER"},
    {22, "PASS"},            {23, "SERVICE"},       {24, "PROTOCOL"},
    {25, "PROTOCOLLIST"},    {26, "DELIMIDENT"},    {27, "AskPassword"},
    {30, "DBNLS"},           {31, "COLLCHAR"},      {32, "LANG"},
    {33, "LC_COLLATE"},      {34, "LC_CTYPE"},      {35, "LC_MONETARY"},
    {36, "LC_NUMERIC"},      {37, "LC_TIME"},       {38, "DBTIME"},
    {39, "TAVERLINSQLHOSTS"}, {40, "SqlHosts"},     {41, "netrc"},
    {42, "OPTIONS"},         {43, "FET_BUFF_SIZE"}, {44, "CC8BITLEVEL"},
    {45, "EMBQMF"},          {46, "QSAHosts"},      {47, "QZ_DATE"},
    {48, "QZ_DATETIME"},     {51, "DBALSBC"},       {52, "DBAPICODE"},
    {53, "DBASCIIBC"},       {54, "DBCENTURY"},     {55, "DBCODESET"},
    {56, "DBCONNECT"},       {57, "DBCSCONV"},      {58, "DBCSOVERRIDE"},
    {59, "DBCSWIDTH"},       {60, "DBFLTMSK"},      {61, "DBMONEYSCALE"},
    {62, "DBSS2"},           {63, "DBSS3"},         {70, "Control Panel"},
    {71, "International"},   {72, "sShortDate"},    {73, "sDate"},
    {74, "sLanguage"},       {75, "intl"},
};

}  // namespace

extern "C" int LoadStringA(HINSTANCE, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  // An injected fault returns before the buffer is touched.
  if (W32_FAULT("LoadStringA")) return 0;
  // A size of 1 passes: it leaves room for the NUL only, so a known number then gives an empty
  // string and returns 0 without setting the last error.
  if (!lpBuffer || cchBufferMax < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (const string_entry &e : kTable) {
    if (e.id != uID) continue;
    size_t n = strlen(e.text);
    // Long texts are cut, not refused: "Software" into a buffer of 5 copies "Soft" and returns 4.
    // The subtraction cannot go negative, since sizes below 1 have already returned.
    if (n > size_t(cchBufferMax - 1)) n = size_t(cchBufferMax - 1);
    memcpy(lpBuffer, e.text, n);
    lpBuffer[n] = 0;
    return int(n);
  }
  // The caller gets an empty string rather than old buffer contents.
  lpBuffer[0] = 0;
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return 0;
}
