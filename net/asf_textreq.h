// The text form of the connection request: one line in the form of the
// database engine's command line, then a radix-64 tail with what the line
// cannot carry. Writer (client) and reader (server side).
//
// On the wire (NUL-terminated, the NUL counted in the length, at most the
// 2056 bytes of the connect buffer):
//   "dbxserv <user> <password word> <version> <text2> <options> -fIEEEI"
//   " <name>=<value>" per environment entry
//   " :" <tail> NUL
// The password word is "-p" and the password, or empty when the record
// holds none (two blanks in a row). A null second client text is written as
// the placeholder word "-" and read back as null.
//
// Words: a leading blank gives an empty first word; any other run of blanks
// or line feeds is one separator. Writer and reader follow this one rule.
// At most 49 words are read.
//
// Option strings by request kind (flags of the database record):
//   1  "-c<db>" then " <third>" or " -", then " -b" (0x800) or " -a"
//      (0x1000000) or " -l" (0x80), directly followed by the log name
//   2  "-d<db>", " -e" with flag 4
//   3  "-s<db> -" then " -a" or " -l" and the log name
//   4  "-n<db>" then " -a", " -l" or " -n" (0x40)
//   5  "-r<db>"; 6 "-p"; 7 "-l<third>"; 10 "-x"; 11 "-d<db>" or "-p"
//   then " -g <g1>" (" -gr" with flag 0x10) and " <g2>" when set.
// Any other kind: -25563. The option string holds at most 511 characters.
//
// Reading the options (word 4 on): word 5 after "-c" or "-s" is that
// option's argument unless it begins with '-', also when it holds '=' (a
// path such as /a=b); the -g words are the one or two words after the
// first "-g"/"-gr" from word 5 on, each taken only when it is not an
// option word (a leading '-'), not the tail (':') and holds no '=': an
// option word there is never read as a -g name, so a -g name never begins
// with '-' (the writer sends such a request in the binary form). Every
// other word from word 4 on that does not begin with '-' and holds '=' is
// an environment item, split at its first '='; a word an option took as
// its argument never is. "-x" (kind 10) is an unknown letter to the
// reader (-408): the writer's side sends kind 10 in the binary form.
//
// The tail ('m' record before radix-64, big-endian):
//   0  2  tag 0x00 0x6D     2  4  protocol version
//   6  8  server type       14 4  names version   18 8 protocol
//   26 4  option word       30 12 the service record's three words
//   42 12 service name (byte 11 NUL)
//   54 .. text protocol name, word request kind, long flags, text server
//   .. sections 'k' and 't' (asf_pdu.h), trailer 0x00 0x7F
// A tail may instead hold a whole binary body from its 'e' tag; the reader
// accepts both, the writer sends 'm'.
//
// The writer checks every size as it builds: the line, each environment
// item and the encoded tail must fit with one byte of the buffer to spare
// (a message that would fill it to its last byte: -406); a message is
// never sent without its tail.
#pragma once
#include <stdint.h>

#include "net/asf_pdu.h"

enum {
  ASF_TEXT_MAX_WORDS = 49,
  ASF_TAIL_BINARY = 101,
  ASF_TAIL_RECORD = 109,
  ASF_OPTION_MAX = 511,
};

// The record the 'm' tail carries.
struct asf_tail_rec {
  int32_t version;
  int32_t words[3];
  char service[12];
  char *protocol;
  asf_names_rec names;
  int32_t kind;
  uint32_t flags;
  char *server;
  asf_identity *identity;
};

extern "C" {
// Direction 1 writes (buf->cur and buf->len the capacity in; len := the
// message length with its NUL). Any other direction reads (cur and len of
// the received bytes, the last a NUL); the database record's server name
// is that of the connection entry of cb's association (none: -408).
int32_t asf_text_request(asf_control_block *cb, int32_t direction, asf_buffer *buf, int32_t *version,
                         asf_service_rec **service, asf_pdu_part **part, conn_env_list **env,
                         asf_identity *identity, asf_data_format *format);
// The option string of a database record into out (512 bytes): 0, or -1
// with -25563 for a kind without one, -406 when longer than 511.
int32_t asf_text_options(asf_control_block *cb, const asf_database_rec *db, char *out);
// Splits text in place into words (table of 50 entries, null after the
// last): the word count, or -1 for more than 49 words.
int32_t asf_split_words(char *text, char **words);
// 0, 1 or 16 for a "-f" word.
int32_t asf_data_format_code(const char *word);
}
