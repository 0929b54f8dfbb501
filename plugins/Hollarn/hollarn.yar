rule valdrin_test_hollarn_code
{
  strings:
    $marker = "VALDRIN-TEST-MARKER-HOLLARN-CODE-5e1d"
  condition:
    $marker
}
