// Dalvex's detection data: a harmless marker of ours in an ELF program.
rule Dalvex_test_marker
{
  meta:
    description = "Valdrin test marker for the Dalvex plugin"
  strings:
    $marker = "VALDRIN-TEST-MARKER-DALVEX-73feb0f"
  condition:
    uint32(0) == 0x464c457f and $marker
}
