rule SarnoxTestMarker
{
  meta:
    description = "Valdrin's harmless test marker for Sarnox's agent executables"
  strings:
    $marker = "VALDRIN-TEST-MARKER-SARNOX-AGENT-7d20"
  condition:
    $marker
}
