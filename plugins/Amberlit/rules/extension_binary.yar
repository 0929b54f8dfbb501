rule AmberlitTestExtensionBinary
{
  meta:
    description = "Harmless test marker of the Amberlit plugin's removable executables"
  strings:
    $marker = "VALDRIN-TEST-MARKER-AMBERLIT-BINARY-7E1C"
  condition:
    $marker
}
