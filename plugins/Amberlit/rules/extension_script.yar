rule AmberlitTestExtensionScript
{
  meta:
    description = "Harmless test marker of the Amberlit plugin's extension scripts"
  strings:
    $marker = "VALDRIN-TEST-MARKER-AMBERLIT-SCRIPT-44A9"
  condition:
    $marker
}
