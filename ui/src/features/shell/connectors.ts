import { useNavigate } from 'react-router';

/** Leads to the settings' page on connectors. */
export function useOpenConnectors(): () => void {
  const navigate = useNavigate();
  return () => {
    void navigate('/settings');
  };
}
