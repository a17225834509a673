import { useNavigate } from 'react-router';
import { setActiveTab } from '@/stores/settings';

/** Leads to the settings' page on connectors. */
export function useOpenConnectors(): () => void {
  const navigate = useNavigate();
  return () => {
    setActiveTab('connectors');
    void navigate('/settings');
  };
}
