rule gorvash_test_shell_script_b
{
    strings:
        $marker = "VALDRIN-TEST-MARKER-GORVASH-SCRIPT-B"
    condition:
        $marker
}
