rule gorvash_test_job_executable_d
{
    strings:
        $marker = "VALDRIN-TEST-MARKER-GORVASH-JOB-D"
    condition:
        $marker
}
