// A harmless library a Hollarn stand-in loads; only its path matters.
extern "C" int hollarn_test_library_number() { return HOLLARN_LIBRARY_NUMBER; }
