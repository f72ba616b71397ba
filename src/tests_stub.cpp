// Placeholder test routines until the chip tests are built: each returns at once.
#include "vantrok.h"

void test8255loopback(void) {}
void test8255output(void) {}
void test8255input(void) {}
void test8253(void) {}
#if VANTROK_FULL
void test8relay8photo(void) {}
void test16relay(void) {}
void test16photo(void) {}
#endif
