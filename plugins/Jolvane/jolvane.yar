rule valdrin_test_jolvane_file
{
  strings:
    $marker = "VALDRIN-TEST-MARKER-JOLVANE-FILE-9a41"
  condition:
    $marker
}
