rule valdrin_test_olvatch_job
{
  strings:
    $marker = "VALDRIN-TEST-MARKER-OLVATCH-JOB-7f3c"
  condition:
    $marker
}
