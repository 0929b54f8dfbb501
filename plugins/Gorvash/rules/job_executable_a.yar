rule gorvash_test_job_executable_a
{
    strings:
        $marker = "VALDRIN-TEST-MARKER-GORVASH-JOB-A"
    condition:
        $marker
}
