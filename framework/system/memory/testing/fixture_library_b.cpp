// A small library the memory helper loads; its one symbol keeps it non-empty.
extern "C" int valdrinMemoryFixtureB() { return 0x42; }
