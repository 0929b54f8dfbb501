// A program that is only ever signed, never run: the interpreter copy of the tests.
int main() { return 0; }
