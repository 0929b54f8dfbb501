rule valdrin_test_ivrenth_file
{
  strings:
    $marker = "VALDRIN-TEST-MARKER-IVRENTH-FILE-5c2e"
  condition:
    $marker
}
