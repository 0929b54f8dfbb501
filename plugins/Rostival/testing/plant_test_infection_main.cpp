// rostival-plant-test-infection: stub replaced below.
int main() { return 1; }
