// A small library the memory helper loads; its one symbol keeps it non-empty.
extern "C" int valdrinMemoryFixtureA() { return 0x41; }
