// ZNKv3's row of the whole-machine test plants nothing of its own: the
// engine's families each have their planting program beside their code
// (engine/families/<Family>/testing), and the plugin answers Success
// whatever the engine finds. This program only gives the row its planting
// step; it touches nothing and prints nothing.
int main() { return 0; }
