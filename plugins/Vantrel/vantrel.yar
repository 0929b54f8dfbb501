rule VantrelTestMarker
{
  meta:
    description = "Valdrin's harmless test marker for Vantrel's job executables"
  strings:
    $marker = "VALDRIN-TEST-MARKER-VANTREL-JOB-41c7"
  condition:
    $marker
}
