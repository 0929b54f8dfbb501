rule gorvash_test_job_executable_c
{
    strings:
        $marker = "VALDRIN-TEST-MARKER-GORVASH-JOB-C"
    condition:
        $marker
}
