// The checker's XBSA input, which this tree does not hold yet. Each stands in until its module is added: it reports that the
// feature is missing and fails.
#pragma once
#include <stdint.h>

extern "C" {
// The XBSA input driver: open -1 with an error; read -1; close 0.
int32_t arc_bsa_open(void **gfd, uint8_t **buffer);
int32_t arc_bsa_read(void *gfd, uint8_t **buffer);
int32_t arc_bsa_close(void *gfd);
}
