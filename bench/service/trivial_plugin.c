/* The smallest plugin: reports that it found nothing. */
int main(void) { return 20; }
