rule AmberlitTestLoaderBinary
{
  meta:
    description = "Harmless test marker of the Amberlit plugin's reported executables"
  strings:
    $marker = "VALDRIN-TEST-MARKER-AMBERLIT-LOADER-B305"
  condition:
    $marker
}
