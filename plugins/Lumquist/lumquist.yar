rule valdrin_test_lumquist_job
{
  strings:
    $marker = "VALDRIN-TEST-MARKER-LUMQUIST-JOB-41d9"
  condition:
    $marker
}
