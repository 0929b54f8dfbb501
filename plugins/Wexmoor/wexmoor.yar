rule WexmoorTestMarker
{
  meta:
    description = "Valdrin's harmless test marker for the files Wexmoor's agents run"
  strings:
    $marker = "VALDRIN-TEST-MARKER-WEXMOOR-PAYLOAD-3b58"
  condition:
    $marker
}
