// A program that is only ever signed, never run: the signature fixtures.
int main() { return 0; }
